/*
 * Builds the command that shows a path in the desktop's file manager and passes it to the caller's
 * launcher. reveal_in_file_manager chooses the route: D-Bus when a session bus address is set and
 * a client is on PATH, otherwise xdg-open. reveal_command turns that choice into an argument
 * vector, with the target as a percent-encoded URI for D-Bus and as a plain folder path for
 * xdg-open. Nothing is cached, so the environment is read again on each call.
 */
#include "platform/reveal.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace quillmar::platform {
namespace fs = std::filesystem;

// Encodes byte by byte, so a multi-byte character becomes several escapes: "é" in UTF-8 (C3 A9)
// gives "%C3%A9". The bytes are read as unsigned char because a negative value would index outside
// HEX.
std::string file_uri(const fs::path& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.native()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 0x0F];
    }
  }
  return uri;
}

// Empty PATH entries are skipped, so "/usr/bin::/bin" checks two folders; an unset PATH finds
// nothing.
bool program_on_path(const std::string& program) {
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / program;
      std::error_code ec;
      // access() alone would also accept a directory, for which X_OK means it can be searched.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, which would leave the last entry in
    // place and loop forever.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

namespace {

// Which D-Bus client is installed, "" when none.
std::string dbus_client() {
  if (program_on_path("gdbus")) return "gdbus";
  if (program_on_path("dbus-send")) return "dbus-send";
  return {};
}

bool session_bus_announced() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

std::vector<std::string> dbus_command(const std::string& client, const fs::path& target, bool select_file) {
  const std::string method = select_file ? "ShowItems" : "ShowFolders";
  const std::string uri = file_uri(target);
  if (client == "gdbus") {
    return {"gdbus",
            "call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1." + method,
            "['" + uri + "']",  // the URI is percent-encoded: it holds no quote
            ""};
  }
  return {"dbus-send",
          "--session",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1." + method,
          "array:string:" + uri,  // percent-encoded: no comma splits it
          "string:"};
}

}  // namespace

std::vector<std::string> reveal_command(const fs::path& target, bool select_file, bool dbus_available) {
  if (dbus_available) {
    std::string client = dbus_client();
    // dbus_available is taken at the caller's word, so the vector names a program even when no
    // client is found.
    if (client.empty()) client = "gdbus";
    return dbus_command(client, target, select_file);
  }
  fs::path folder = select_file ? target.parent_path() : target;
  // A relative folder starting with "-" would read as an option of the opener.
  if (!folder.empty() && folder.native().front() == '-') folder = fs::path(".") / folder;
  return {"xdg-open", folder.native()};
}

Result<void> reveal_in_file_manager(const fs::path& target, bool select_file, const Launcher& launch) {
  bool dbus = session_bus_announced() && !dbus_client().empty();
  return launch(reveal_command(target, select_file, dbus));
}

}  // namespace quillmar::platform
