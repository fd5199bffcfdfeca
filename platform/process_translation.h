#pragma once
// Whether this process runs under the system's x86-64 translation on an Apple-silicon Mac,
// the sign the voice service takes for a machine whose speech engines it may run. Linux
// runs this program's own code natively, so the answer there is false, without asking any
// tool. Test-hook builds have a fake: with QUILLMAR_TEST_PROCESS_TRANSLATED set to "1" the
// answer is "translated", so a test can drive the generation steps through a real program.
namespace quillmar::platform {

inline constexpr const char* PROCESS_TRANSLATED_FAKE_ENV = "QUILLMAR_TEST_PROCESS_TRANSLATED";

bool process_is_rosetta_translated();

}  // namespace quillmar::platform
