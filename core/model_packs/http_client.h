#pragma once
// The client every model download uses: the shared HTTPS client with the model server it
// talks to. One client is shared by reference: the client that fetched the manifest also
// carries the pack's download.
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/runtime/https_client.h"

namespace quillmar::model_download {

using https_client::HttpHead;
using https_client::HttpOutcome;

// Where the model packs come from: the download host (a build setting) and, for loopback
// tests only, a certificate authority of their own.
struct ModelServer {
  std::string host;                    // "name" or "name:port"
  std::optional<std::string> ca_file;  // none: the system's store
  // The build's host (QUILLMAR_MODEL_DOWNLOAD_HOST) with the system's store.
  static ModelServer built_in();
};

class ModelDownloadClient : public https_client::HttpsClient {
 public:
  ModelDownloadClient(bool ipv4_only, ModelServer server);
  const ModelServer& server() const { return server_; }

 private:
  ModelServer server_;
};

// "下载客户端初始化失败：{}" when the HTTP library cannot start.
Result<std::shared_ptr<const ModelDownloadClient>> model_download_client(bool ipv4_only, const ModelServer& server);

}  // namespace quillmar::model_download
