#include "core/model_packs/http_client.h"

namespace quillmar::model_download {

ModelServer ModelServer::built_in() { return ModelServer{QUILLMAR_MODEL_DOWNLOAD_HOST, std::nullopt}; }

ModelDownloadClient::ModelDownloadClient(bool ipv4_only, ModelServer server)
    : HttpsClient(ipv4_only, server.ca_file), server_(std::move(server)) {}

Result<std::shared_ptr<const ModelDownloadClient>> model_download_client(bool ipv4_only, const ModelServer& server) {
  if (auto ready = https_client::global_init(); !ready) return err(fmt::format("下载客户端初始化失败：{}", ready.error()));
  return std::make_shared<const ModelDownloadClient>(ipv4_only, server);
}

}  // namespace quillmar::model_download
