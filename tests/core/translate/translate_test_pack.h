#pragma once
// The translation pack of the tests: AIEngine/translate in a home of its own, a wrapper
// interpreter around Debian's /usr/bin/python3 that puts the stub CTranslate2 and
// transformers modules on the module path, the real translate worker from the resources
// and a fixture model folder.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace quillmar::translate_testing {

namespace fs = std::filesystem;

inline fs::path resources_ai() { return fs::path(QUILLMAR_RESOURCES_DIR) / "ai"; }
inline fs::path stub_modules() { return fs::path(QUILLMAR_RESOURCES_DIR).parent_path() / "tests/resources/ai/stubs"; }

class TranslatePackHome {
 public:
  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  fs::path translate() const { return engine() / "translate"; }
  const fs::path& home() const { return home_.home(); }
  testing::ScopedEnv& env() { return home_.env(); }

 private:
  testing::ScopedHome home_;
};

inline void write_model(const fs::path& folder) {
  for (const char* name : {"model.bin", "source.spm", "target.spm"}) testing::write_file(folder / name, "x");
}

inline void write_wrapper_interpreter(const fs::path& at) {
  testing::write_file(at,
                      "#!/bin/sh\n"
                      "unset PYTHONHOME\n"
                      "export PYTHONPATH=\"" + stub_modules().string() + "\"\n"
                      "export PYTHONDONTWRITEBYTECODE=1\n"
                      "exec /usr/bin/python3 \"$@\"\n");
  fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace);
}

// The worker script with its glossary module (and no dictionaries: the worker then runs on
// its built-in vocabulary and the stub model).
inline void write_worker(const fs::path& app) {
  for (const char* name : {"quillmar_translate_worker.py", "terminology.py"}) {
    fs::create_directories(app);
    fs::copy_file(resources_ai() / name, app / name, fs::copy_options::overwrite_existing);
  }
}

// A complete pack: manifest, interpreter, worker, en→zh and zh→en models.
inline fs::path make_translate_pack(const fs::path& translate) {
  testing::write_file(translate / "manifest.json", "{}");
  write_wrapper_interpreter(translate / "runtime/python/bin/python3");
  write_worker(translate / "app");
  write_model(translate / "models/opus-mt-en-zh-ct2");
  write_model(translate / "models/opus-mt-zh-en-ct2");
  return translate;
}

}  // namespace quillmar::translate_testing
