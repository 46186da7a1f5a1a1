// Resolving a pick or an argument into the chosen file, once.
#include "platform/chosen_file.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/dos.h"
#include "platform/dos_names.h"

namespace plat {
namespace {

// `path` up to and with its last character of `separators`; "" without one.
std::string dir_part(std::string_view path, const char* separators) {
  const size_t cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? std::string{} : std::string(path.substr(0, cut + 1));
}

// Fills in the host directory and the real name from the host path.
ChosenFile with_host(std::string shown, std::string shown_dir, std::string host_path) {
  const std::filesystem::path host(host_path);
  ChosenFile chosen;
  chosen.shown = std::move(shown);
  chosen.shown_dir = std::move(shown_dir);
  chosen.host_dir = host.parent_path().string();
  chosen.real_name = host.filename().string();
  chosen.host_path = std::move(host_path);
  return chosen;
}

// The absolute path of the directory `dir` with every link in it followed,
// and `name` in it when one is given.
Result<std::string> resolved_in(const std::filesystem::path& dir, const std::string& name) {
  char* resolved = ::realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) return Status{FileOp::stat, errno};
  std::string host = resolved;
  std::free(resolved);
  if (name.empty()) return host;
  if (host != "/") host += '/';
  return host + name;
}

}  // namespace

std::string ChosenFile::shown_beside(std::string_view name) const {
  std::string text = shown_dir;
  text += name;
  return text;
}

Result<ChosenFile> choose_dos_path(std::string_view dos_path) {
  dos::Result<std::string> host = dos::host_path_of(dos_path);
  if (!host) return Status{FileOp::stat, host.status().error};
  std::string shown_dir = dir_part(dos_path, "\\:");
  const std::string dos_name(dos_path.substr(shown_dir.size()));
  ChosenFile chosen = with_host(std::string(dos_path), std::move(shown_dir), std::move(*host));
  chosen.alias = !chosen.real_name.empty() && dos::is_alias(dos_name, chosen.real_name);
  return chosen;
}

Result<ChosenFile> choose_argument(const std::string& argument) {
  if (argument.empty()) return Status{FileOp::stat, ENOENT};
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(argument, error);
  if (error) return Status{FileOp::stat, error.value()};
  const std::string name = path.filename().string();
  std::string shown_dir = dir_part(argument, "/");
  // "dir/", "." or "..": the whole path is resolved.
  const bool whole = name.empty() || name == "." || name == "..";
  Result<std::string> host = whole ? resolved_in(path, {}) : resolved_in(path.parent_path(), name);
  if (!host) return host.status();
  return with_host(argument, std::move(shown_dir), std::move(*host));
}

ChosenFile chosen_in(const ChosenFile& dir, const std::string& name) {
  std::string shown = dir.shown;
  if (!shown.empty() && shown.back() != '/') shown += '/';
  std::string host = dir.host_path;
  if (host != "/") host += '/';
  std::string shown_dir = shown;
  return with_host(shown + name, std::move(shown_dir), host + name);
}

}  // namespace plat
