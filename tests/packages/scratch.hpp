#pragma once
// A private TMPDIR, HOME and stub directory first on PATH for one test, with
// small file helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vamro::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A recording stub: writes its arguments, one a line, to <log>/<name>.args,
// and those of them that named an existing file when it ran to
// <log>/<name>.existing; then ends with the code in <log>/<name>.exit (0 when
// absent), or kills itself with the signal named in <log>/<name>.signal.
inline void write_stub(const fs::path& dir, const std::string& name, const fs::path& log) {
  auto quoted = [&](const std::string& suffix) { return "'" + (log / (name + suffix)).string() + "'"; };
  std::string script = "#!/bin/sh\n"
                       "for a in \"$@\"; do [ -e \"$a\" ] && printf '%s\\n' \"$a\"; done > " + quoted(".existing") + "\n"
                       "printf '%s\\n' \"$@\" > " + quoted(".args.tmp") + "\n"
                       "mv " + quoted(".args.tmp") + " " + quoted(".args") + "\n"
                       "if [ -f " + quoted(".signal") + " ]; then kill -s \"$(cat " + quoted(".signal") + ")\" $$; fi\n"
                       "[ -f " + quoted(".exit") + " ] && exit \"$(cat " + quoted(".exit") + ")\"\n"
                       "exit 0\n";
  write_text(dir / name, script, fs::perms(0755));
}

class Scratch {
 public:
  Scratch() {
    // The process's own temporary directory, before any test points TMPDIR elsewhere.
    static const fs::path base = fs::temp_directory_path();
    std::string tmpl = (base / "pkg-test.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* d : {"tmp", "home", "stubs", "log"}) fs::create_directory(root_ / d);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& root() const { return root_; }
  fs::path tmp() const { return root_ / "tmp"; }
  fs::path home() const { return root_ / "home"; }
  fs::path stubs() const { return root_ / "stubs"; }
  fs::path log() const { return root_ / "log"; }
  fs::path sanvek() const { return tmp() / "vamro-sanvek"; }
  fs::path update() const { return tmp() / "vamro-update"; }
  fs::path apps() const { return home() / "Applications"; }

  void stub(const std::string& name) { write_stub(stubs(), name, log()); }
  // The stub's recorded arguments, one a line; empty when it never ran.
  std::string args_of(const std::string& name) const { return read_text(log() / (name + ".args")); }
  // Those of its arguments that named an existing file while it ran.
  std::string existing_of(const std::string& name) const { return read_text(log() / (name + ".existing")); }

 private:
  fs::path root_;
};

}  // namespace vamro::testing
