// The typed code's key text and the wiping of both.
#include "quardel/code.h"

#include <string.h>  // explicit_bzero

namespace quardel {

void TypedCode::derive_key() {
  int32_t key = cipher::cnvert(held_->code.data());
  cipher::make_key_text(key, held_->key_text);
  explicit_bzero(&key, sizeof key);
}

void TypedCode::wipe() {
  explicit_bzero(held_->code.data(), held_->code.size());
  explicit_bzero(held_->key_text.data(), held_->key_text.size());
}

}  // namespace quardel
