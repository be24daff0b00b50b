// The full path of a data file: the name upper-cased, in the directory of
// the running program when the name gives none.
//
// Directory separators are "\" (the DOS form) and "/" (the form of the
// program's own path on this system); both split, and the directory of the
// result is written with "/" throughout, the form the file services take.
// Only the name given is upper-cased (a to z): the directory taken from the
// program's path stays as it is, since its letter case is part of the host
// path (a program in /home/anna/bin must find its files there).  Existing
// files are found without regard to case, so "PIEPOMAT.CFG" still reaches a
// file written as "PiepOmat.CFG".
#include "config/data_file_path.h"

#include <string>
#include <string_view>

namespace config {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The directory part of a path, with its closing separator; empty when the
// path has none.
std::string DirectoryOf(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  std::string dir(path.substr(0, end));
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir;
}

}  // namespace

std::string DataFilePath(platform::Machine& machine, const strings::String& name) {
  std::string upper(name.view());
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string dir = DirectoryOf(upper);
  const std::string file = upper.substr(dir.size());
  // No program path leaves the directory empty: the name is then taken
  // from the current directory.
  if (dir.empty()) dir = DirectoryOf(machine.ParamStr(0));
  return dir + file;
}

}  // namespace config
