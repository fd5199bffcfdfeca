/*
 * Finds VST3 bundles under a set of folders, asks a helper process what classes each one holds,
 * and stores the answers as catalogue rows. plugin_scan_start resolves the roots and runs
 * scan_plugin_paths as a blocking task, which takes bundles one by one through discovery,
 * scan_single_plugin_path_with_probe and save_plugin_scan_results, emitting progress around each.
 * Results come in two grades: records built from the helper's answer, and a metadata-only fallback
 * made from the file itself when the helper is absent or its scan fails. That grade, carried by
 * scan_error, decides whether a save replaces a path's rows or adds to them. probe_plugin_buses
 * works apart from a scan, filling in channel counts for one stored row.
 */
#include "core/dsp_rack_library/plugin_scan.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "core/base/hash.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack/sidecar_results.h"
#include "core/dsp_rack_library/rack_library_commands.h"

namespace quillmar::dsp_rack_commands {

namespace fs = std::filesystem;

// nlohmann::json finds this overload by argument-dependent lookup, so it has to stay in the
// payload type's own namespace and outside the unnamed one below. The keys are camelCase, unlike
// the members, and listeners depend on their spelling.
void to_json(nlohmann::json& out, const PluginScanProgressPayload& p) {
  out = nlohmann::json{{"jobId", p.job_id},         {"scanned", p.scanned}, {"total", p.total},
                       {"discovered", p.discovered}, {"failed", p.failed},   {"currentPath", p.current_path}};
}

void to_json(nlohmann::json& out, const PluginScanFinishedPayload& p) {
  out = nlohmann::json{
      {"jobId", p.job_id}, {"scanned", p.scanned}, {"total", p.total}, {"discovered", p.discovered}, {"failed", p.failed}};
}

namespace {

bool is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

bool has_vst3_extension(const fs::path& path) { return text::eq_ignore_ascii_case(path.extension().native(), ".vst3"); }

std::string path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

// An empty std::function tests false, so a caller that passes no locator gets the program's own
// helper path.
HelperLocator or_default(const HelperLocator& locate) {
  return locate ? locate : HelperLocator([] { return plugin_host_executable_path(); });
}

// Clamps instead of casting straight over: a value above the signed maximum would otherwise turn
// negative.
std::int64_t capped_i64(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// What a bundle's record carries of the file itself.
struct BundleFacts {
  std::string path_text;  // canonical when it can be resolved
  // Kept beside the text because path_text goes through a UTF-8 repair: for a file name that is
  // not valid UTF-8 the two differ.
  fs::path path;
  std::int64_t file_size = 0;
  std::int64_t file_mtime = 0;
};

// Only a failed stat is an error. For a bundle that is a directory, the size and time are those of
// the directory entry itself, not of the files within. Negative values, such as a time before
// 1970, are stored as 0.
Result<BundleFacts> bundle_facts(const fs::path& bundle) {
  struct stat st{};
  if (::stat(bundle.c_str(), &st) != 0) return err(fmt::format("failed to read VST3 metadata: {}", system_errors::errno_text(errno)));
  BundleFacts facts;
  facts.file_size = st.st_size < 0 ? 0 : capped_i64(static_cast<std::uint64_t>(st.st_size));
  facts.file_mtime = st.st_mtim.tv_sec < 0 ? 0 : capped_i64(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  std::error_code error;
  // Resolving links gives a bundle reached by two routes one path text, and so the same ids. When
  // it cannot be resolved the path is used as it was given.
  fs::path canonical = fs::canonical(bundle, error);
  facts.path = error ? bundle : canonical;
  facts.path_text = path_text(facts.path);
  return facts;
}

VstPluginInput base_record(const BundleFacts& facts) {
  VstPluginInput record;
  record.format = "vst3";
  record.path = facts.path_text;
  record.file_size = facts.file_size;
  record.file_mtime = facts.file_mtime;
  record.scan_status = "ok";
  return record;
}

// The id is made without a class, so it differs from the id of every class record of the same
// path. Setting scan_error is what later tells save_plugin_scan_results that the helper did not
// supply this record.
VstPluginInput fallback_record(const BundleFacts& facts, std::string reason) {
  VstPluginInput record = base_record(facts);
  record.id = plugin_id_for_path_class(facts.path_text, std::nullopt);
  // The parent folder serves as the vendor: /usr/lib/vst3/Acme/Foo.vst3 gives vendor "Acme" and
  // name "Foo", while /usr/lib/vst3/Foo.vst3 gives no vendor.
  const fs::path parent = facts.path.parent_path().filename();
  const std::string folder = path_text(parent);
  // The standard folders' own names say nothing of the vendor.
  if (!folder.empty() && !text::eq_ignore_ascii_case(folder, "vst3") && !text::eq_ignore_ascii_case(folder, ".vst3")) {
    record.vendor = folder;
  }
  std::string name = text::trimmed(path_text(facts.path.stem()));
  record.name = name.empty() ? "VST3 Plugin" : name;
  // The helper could not say what the bundle holds, so the picker must not offer it.
  record.scan_status = std::string(SCAN_STATUS_METADATA_ONLY);
  record.scan_error = std::move(reason);
  return record;
}

VstPluginInput class_record(const BundleFacts& facts, const SidecarClassInfo& c,
                            const std::optional<std::string>& factory_vendor) {
  VstPluginInput record = base_record(facts);
  // Trimmed once and used for both the id and the stored class, so stray white space in the
  // helper's answer cannot give one class two ids.
  const std::string class_id = text::trimmed(c.class_id);
  record.id = plugin_id_for_path_class(facts.path_text, class_id);
  // A blank vendor counts as missing, and the factory's vendor, itself optional, takes its place.
  if (c.vendor && !is_blank(*c.vendor)) {
    record.vendor = c.vendor;
  } else {
    record.vendor = factory_vendor;
  }
  record.name = c.name;
  record.category = c.subcategories && !is_blank(*c.subcategories) ? *c.subcategories : c.category;
  record.version = c.version;
  record.class_id = class_id;
  record.sdk_version = c.sdk_version;
  // Zero or negative counts are left absent rather than stored. An absent output count is what
  // makes probe_plugin_buses ask the helper again.
  if (c.input_channels && *c.input_channels > 0) record.input_channels = c.input_channels;
  if (c.output_channels && *c.output_channels > 0) record.output_channels = c.output_channels;
  record.has_editor = c.has_editor;
  return record;
}

// Fails on three levels: the helper did not run properly, its output could not be parsed, or it
// parsed but reports ok as false. The raw output is put into the parse error, and a blank error
// from the helper gets a general text.
Result<SidecarClassInfo> probe_class(const fs::path& helper, const std::string& bundle, const std::string& class_id) {
  auto output = run_plugin_host(helper, {"probe", bundle, class_id});
  if (!output) return err(output.error());
  auto probe = parse_sidecar_probe_result(*output);
  if (!probe) return err(fmt::format("failed to parse plugin host probe JSON: {}: {}", probe.error(), *output));
  if (!probe->ok) return err(is_blank(probe->error) ? std::string("插件检测失败") : probe->error);
  return probe->plugin;
}

// Lays the probe's answer over the scan's. Blank texts and absent values leave the scan's in
// place, but a present value wins even when it is 0: with 2 outputs from the scan and 0 from the
// probe, class_record then stores no count. The editor flag can only be turned on here.
void apply_probe(SidecarClassInfo& c, const SidecarClassInfo& p) {
  if (!is_blank(p.class_id)) c.class_id = p.class_id;
  if (!is_blank(p.name)) c.name = p.name;
  if (!is_blank(p.category)) c.category = p.category;
  if (p.vendor) c.vendor = p.vendor;
  if (p.version) c.version = p.version;
  if (p.sdk_version) c.sdk_version = p.sdk_version;
  if (p.subcategories) c.subcategories = p.subcategories;
  if (p.input_channels) c.input_channels = p.input_channels;
  if (p.output_channels) c.output_channels = p.output_channels;
  c.has_editor = c.has_editor || p.has_editor;
}

// Same three levels of failure as probe_class. A good answer with an empty class list passes
// through as success; the caller decides what that means.
Result<SidecarScanResult> helper_scan(const fs::path& helper, const BundleFacts& facts) {
  auto output = run_plugin_host(helper, {"scan", facts.path_text});
  if (!output) return err(output.error());
  auto scan = parse_sidecar_scan_result(*output);
  if (!scan) return err(fmt::format("failed to parse plugin host scan JSON: {}: {}", scan.error(), *output));
  if (!scan->ok) return err(is_blank(scan->error) ? std::string("插件扫描失败") : scan->error);
  return scan;
}

}  // namespace

std::vector<fs::path> default_plugin_scan_paths() {
  std::vector<fs::path> given;
  // Folders from the variable replace the standard ones instead of adding to them. A value that
  // holds only colons yields no folder and falls back to the defaults.
  if (const char* value = std::getenv(std::string(PLUGIN_SCAN_PATH_ENV).c_str()); value != nullptr) {
    for (const std::string_view folder : text::split_skipping_empty(value, ':')) given.push_back(expand_tilde(folder));
  }
  if (!given.empty()) return given;
  return {expand_tilde("~/.vst3"), fs::path("/usr/lib/vst3"), fs::path("/usr/local/lib/vst3")};
}

fs::path expand_tilde(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return fs::path(std::string(text));
  if (text == "~") return fs::path(home);
  // Both characters are cut off because fs::path's "/" drops the left side when the right one is
  // absolute. With HOME=/home/u, "~/.vst3" becomes /home/u/.vst3. A form such as "~other/x" is
  // left as it stands.
  if (text.starts_with("~/")) return fs::path(home) / std::string(text.substr(2));
  return fs::path(std::string(text));
}

// An absent list and an empty one both mean the default folders.
std::vector<fs::path> plugin_scan_paths(const std::optional<std::vector<std::string>>& folders) {
  if (!folders || folders->empty()) return default_plugin_scan_paths();
  std::vector<fs::path> out;
  for (const auto& folder : *folders) out.push_back(expand_tilde(folder));
  return out;
}

// Rows are stored under this id, so a change to the hashed bytes or the cut would give known
// plug-ins new ids. The result is "vst3:" and 32 hex digits, the first 16 bytes of the SHA-256.
std::string plugin_id_for_path_class(std::string_view path, const std::optional<std::string>& class_id) {
  std::string bytes(path);
  if (class_id) {
    // The zero byte cannot occur in a file path, so it marks where the path ends: "/a" with class
    // "b" hashes differently from "/ab". It also keeps an empty class id apart from an absent one.
    bytes.push_back('\0');
    bytes += *class_id;
  }
  const auto digest = hash::sha256(bytes);
  return "vst3:" + hash::hex(std::span<const unsigned char>(digest.data(), 16));
}

bool plugin_scan_probe_enabled() {
  const char* value = std::getenv(std::string(PLUGIN_SCAN_PROBE_ENV).c_str());
  if (value == nullptr) return false;
  const std::string_view word = text::trim_unicode_white_space(value);
  // Only these exact spellings switch probing on; "True" or "On" leaves it off.
  for (std::string_view on : {"1", "on", "ON", "yes", "YES", "true", "TRUE"}) {
    if (word == on) return true;
  }
  return false;
}

std::vector<fs::path> discover_vst3_bundles(const std::vector<fs::path>& folders) {
  std::vector<fs::path> bundles;
  for (const auto& root : folders) {
    // A root that is itself a bundle is taken without looking at the disk; if it does not exist,
    // its scan fails later and is counted there.
    if (has_vst3_extension(root)) {
      bundles.push_back(root);
      continue;
    }
    std::error_code error;
    if (!fs::is_directory(root, error)) continue;
    // Breadth-first with an explicit queue. A folder that cannot be read is logged and skipped,
    // and the walk goes on with the rest.
    std::deque<fs::path> queue{root};
    while (!queue.empty()) {
      const fs::path folder = std::move(queue.front());
      queue.pop_front();
      fs::directory_iterator entries(folder, error);
      if (error) {
        log::write_stderr(fmt::format("[Quillmar][plugin_scan] failed to read {}: {}", path_text(folder), error.message()));
        continue;
      }
      for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path entry = it->path();
        // Tested before the file type, so a bundle that is a directory is listed and never
        // searched for bundles inside it.
        if (has_vst3_extension(entry)) {
          bundles.push_back(entry);
          continue;
        }
        std::error_code type_error;
        // symlink_status does not follow links, so linked folders are not entered and a link back
        // to a parent cannot make the walk endless.
        if (it->symlink_status(type_error).type() == fs::file_type::directory) queue.push_back(entry);
      }
    }
  }
  return bundles;
}

Result<std::vector<VstPluginInput>> scan_single_plugin_path_with_probe(const fs::path& bundle, bool probe,
                                                                       const HelperLocator& locate_helper) {
  if (!has_vst3_extension(bundle)) return err("path is not a VST3 plugin");
  // Comes before the helper is started: a bundle refused here gets neither a helper run nor a
  // fallback record.
  if (auto signed_ok = verify_vst3_signature(bundle); !signed_ok) return err(signed_ok.error());
  auto facts = bundle_facts(bundle);
  if (!facts) return err(facts.error());

  const auto helper = or_default(locate_helper)();
  if (!helper) return std::vector<VstPluginInput>{fallback_record(*facts, std::string(HELPER_UNAVAILABLE_REASON))};
  auto scan = helper_scan(*helper, *facts);
  if (!scan) {
    log::write_stderr(fmt::format("[Quillmar][plugin_scan] sidecar scan failed for {}: {}; falling back to file metadata",
                                  facts->path_text, scan.error()));
    return std::vector<VstPluginInput>{fallback_record(*facts, fmt::format("plugin host scan failed: {}", scan.error()))};
  }
  // The helper did answer, so this is an error and not a case for the fallback record; the scan
  // loop counts the bundle as failed.
  if (scan->classes.empty()) return err(std::string(NO_AUDIO_EFFECT_CLASSES));
  std::vector<VstPluginInput> records;
  // A copy on purpose, since apply_probe changes it. A failed probe is only logged, and the class
  // keeps what the scan said.
  for (SidecarClassInfo c : scan->classes) {
    if (probe) {
      const std::string class_id = text::trimmed(c.class_id);
      auto probed = probe_class(*helper, facts->path_text, class_id);
      if (probed) {
        apply_probe(c, *probed);
      } else {
        log::write_stderr(fmt::format("[Quillmar][plugin_scan] sidecar probe failed for {} class {}: {}",
                                      facts->path_text, class_id, probed.error()));
      }
    }
    records.push_back(class_record(*facts, c, scan->factory_vendor));
  }
  return records;
}

Result<VstPluginDto> probe_plugin_buses(GlobalDb& catalogue, std::string_view plugin_id,
                                        const HelperLocator& locate_helper) {
  auto found = catalogue.get_vst_plugin(plugin_id);
  if (!found) return err(found.error());
  if (!*found) return err(fmt::format("VST plugin not found: {}", plugin_id));
  VstPluginDto row = std::move(**found);
  // A known output count answers at once, without starting the helper.
  if (row.output_channels) return row;
  const auto helper = or_default(locate_helper)();
  if (!helper) return err(std::string(HELPER_UNAVAILABLE_REASON));
  auto probed = probe_class(*helper, row.path, text::trimmed(row.class_id.value_or("")));
  if (!probed) return err(probed.error());
  // Without a usable output count nothing is stored, so the next call for this row probes again.
  if (!probed->output_channels || *probed->output_channels <= 0) return row;
  row.output_channels = probed->output_channels;
  if (probed->input_channels && *probed->input_channels > 0) row.input_channels = probed->input_channels;
  return catalogue.upsert_vst_plugin(row);
}

Result<std::vector<VstPluginDto>> save_plugin_scan_results(GlobalDb& catalogue, const std::vector<VstPluginInput>& records) {
  if (records.empty()) return err(std::string(NO_AUDIO_EFFECT_CLASSES));
  const bool from_helper = std::none_of(records.begin(), records.end(), [](const VstPluginInput& r) { return r.scan_error.has_value(); });
  // Replacing by path relies on all records coming from one bundle, as a single scan makes them:
  // the path of the first stands for the whole list.
  if (from_helper) return catalogue.replace_vst_plugins_for_path(records.front().path, records);
  // A metadata-only row sits beside the rows of an earlier good scan until the next one.
  std::vector<VstPluginDto> stored;
  for (const auto& record : records) {
    auto row = catalogue.upsert_vst_plugin(record);
    if (!row) return err(row.error());
    stored.push_back(std::move(*row));
  }
  return stored;
}

Result<PluginScanJobDto> scan_plugin_paths(const app_runtime::AppHandle& app, GlobalDb& catalogue, std::string_view job_id,
                                           const std::vector<fs::path>& folders, const HelperLocator& locate_helper) {
  const auto bundles = discover_vst3_bundles(folders);
  PluginScanProgressPayload progress;
  progress.job_id = std::string(job_id);
  progress.total = bundles.size();
  (void)app.emit(app_runtime::EVENT_PLUGIN_SCAN_PROGRESS, progress);
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    progress.current_path = path_text(bundles[i]);
    // Each bundle is announced with the count finished before it, then reported again with itself
    // included: two bundles give 0, 0, 1, 1, 2 over five progress events.
    progress.scanned = i;
    (void)app.emit(app_runtime::EVENT_PLUGIN_SCAN_PROGRESS, progress);
    auto records = scan_single_plugin_path_with_probe(bundles[i], plugin_scan_probe_enabled(), locate_helper);
    if (!records) {
      log::write_stderr(fmt::format("[Quillmar][plugin_scan] failed to scan {}: {}", progress.current_path, records.error()));
      ++progress.failed;
    } else {
      auto stored = save_plugin_scan_results(catalogue, *records);
      // A bundle that cannot be scanned is only counted, but a catalogue error ends the whole job
      // at once, before the finished event.
      if (!stored) return err(stored.error());
      // Counts records, not bundles: one bundle with three classes adds 3, and a metadata-only
      // fallback adds 1.
      progress.discovered += records->size();
    }
    progress.scanned = i + 1;
    (void)app.emit(app_runtime::EVENT_PLUGIN_SCAN_PROGRESS, progress);
  }
  (void)app.emit(app_runtime::EVENT_PLUGIN_SCAN_FINISHED,
                 PluginScanFinishedPayload{progress.job_id, progress.scanned, progress.total, progress.discovered,
                                           progress.failed});
  PluginScanJobDto job;
  job.job_id = progress.job_id;
  job.scanned = progress.scanned;
  job.discovered = progress.discovered;
  job.failed = progress.failed;
  return job;
}

Result<PluginScanJobDto> plugin_scan_start(const app_runtime::AppHandle& app,
                                           const std::optional<std::vector<std::string>>& folders,
                                           const HelperLocator& locate_helper) {
  const auto roots = plugin_scan_paths(folders);
  const std::string job_id = uuid::random_v4();
  std::string operation_hex = uuid::random_v4();
  // The operation id ties the start and finish log entries together and is separate from the job
  // id that the progress events carry.
  std::erase(operation_hex, '-');
  const std::string operation_id = "vst-scan-" + operation_hex;
  const auto started = std::chrono::steady_clock::now();
  log::record_app_event("vst.scan.start",
                        {{"operation_id", operation_id}, {"job_id", job_id}, {"root_count", std::to_string(roots.size())}});
  // The task captures locals and arguments by reference, which holds only because its result is
  // awaited here, before this function returns.
  auto result = app_runtime::async_runtime::spawn_blocking([&]() -> Result<PluginScanJobDto> {
                  auto catalogue = app.try_state<GlobalDb>();
                  if (!catalogue) return err(std::string(VST_CATALOGUE_UNAVAILABLE));
                  return scan_plugin_paths(app, *catalogue, job_id, roots, locate_helper);
                }).await_result();
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::Fields fields{{"operation_id", operation_id}, {"elapsed_ms", std::to_string(elapsed_ms.count())}};
  if (result) {
    fields.emplace_back("status", "success");
    fields.emplace_back("discovered", std::to_string(result->discovered));
  } else {
    fields.emplace_back("status", "error");
    // The log entry gets just the kind of error; the full text goes back to the caller in the
    // result.
    fields.emplace_back("error_kind", "scan");
  }
  log::record_app_event("vst.scan.finish", fields);
  return result;
}

Result<std::vector<VstPluginDto>> plugin_list(const std::optional<std::string>& search,
                                              const std::optional<std::string>& status, GlobalDb& catalogue) {
  return catalogue.list_vst_plugins(search, status);
}

}  // namespace quillmar::dsp_rack_commands
