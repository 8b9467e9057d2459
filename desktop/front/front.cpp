/*
 * Restores a minimised window before focusing it and checks the outcome in a later callback, which
 * holds a reference, so the window must outlive it.
 */
#include "desktop/front/front.h"

#include "common/log.h"

namespace plumwick::desktop::front {

void bring_to_front(Window& window) {
  if (window.minimized()) window.restore();
  window.focus();
  window.after_settling([&window] {
    const bool front = window.is_front();
    PW_LOG_INFO(kTarget, "al frente: Windows {}", front ? "delante" : "sin permiso → parpadeo");
    if (!front) window.request_attention();
  });
}

}  // namespace plumwick::desktop::front
