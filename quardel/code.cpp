// The typed code's key text and the wiping of both.
#include "quardel/code.h"

#include <string.h>  // explicit_bzero

namespace quardel {

void TypedCode::derive_key() {
  int32_t key = cipher::cnvert(code_.data());
  cipher::make_key_text(key, key_text_);
  explicit_bzero(&key, sizeof key);
}

void TypedCode::wipe() {
  explicit_bzero(code_.data(), code_.size());
  explicit_bzero(key_text_.data(), key_text_.size());
}

}  // namespace quardel
