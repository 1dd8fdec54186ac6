#include "update/download_slot.hpp"

#include <memory>

namespace vamro {

void manage_download_slots(webview::AppHandle app) {
  app->manage(std::make_shared<UpdateSlot>());
  app->manage(std::make_shared<PackagesSlot>());
}

}  // namespace vamro
