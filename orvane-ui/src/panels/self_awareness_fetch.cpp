// The self-awareness panel's fetch from the coordination service: the registry panels' call.

#include "orvane/ui/panels/nerith_calls.hpp"
#include "orvane/ui/panels/self_awareness_panel.hpp"

namespace orvane::ui::selfaware {

ProprioceptionFetch nerith_proprioception_fetch(core::Runtime& runtime) { return panels::proprioception_call(runtime); }

}  // namespace orvane::ui::selfaware
