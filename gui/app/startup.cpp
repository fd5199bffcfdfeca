#include "gui/app/startup.h"

#include <utility>

namespace quillmar::app {

std::unique_ptr<QuillmarApp> new_quillmar_app(const StartupContext& context) {
  auto app = std::make_unique<QuillmarApp>();
  backend::BackendOptions options;
  options.repaint = context.repaint;
  auto built = context.make_backend ? context.make_backend() : backend::Backend::create(std::move(options));
  if (built) app->backend = std::move(*built);
  return app;
}

}  // namespace quillmar::app
