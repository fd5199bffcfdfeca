#pragma once
// What the file exchanges with the editing applications' companions share: the exchange
// folder's own file names, the sweep of answers nobody waits for any more, and the
// comparison of the texts a companion signs.
#include <chrono>
#include <filesystem>
#include <string_view>

namespace quillmar::companion_exchange {

// Exchange files of every writer: "{id}.req.json", "{id}.req.ready", "{id}.res.json", the
// companions' "{file}.tmp" and the hidden temporary files the program writes through
// (".{file}.{pid}[.{random}].tmp").
bool is_exchange_file_name(std::string_view name);

// Removes the folder's exchange files at least `age` old (late answers no request waits
// for any more); links, the session token and the companions' locks stay.
void sweep_stale_exchange_files(const std::filesystem::path& folder,
                                std::chrono::seconds age = std::chrono::hours(24));

// Equal texts, in time that depends on the longer length only; a length difference is a
// mismatch.
bool same_text(std::string_view a, std::string_view b);

}  // namespace quillmar::companion_exchange
