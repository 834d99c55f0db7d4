#pragma once

// One run of the program per session bus: the application's registration on the bus, which
// decides whether this start is the run (it owns the application's name) or hands its arguments
// to the run that owns it.
//
// A start right after a run that ended without quitting (killed, or crashed) can still find that
// run's name on the bus, when the bus has not yet seen the run's connection close: the start then
// asks that run for its actions, and the bus answers, once it has dropped the connection, that
// the run left without replying. The name is free by then, so the start registers again and
// becomes the run itself, rather than ending with "Failed to register".

#include <gio/gio.h>

#include <functional>
#include <string_view>

namespace tdw::shell {

// Registers `app`; true once it is registered (as the run, or as a start handing over to it).
// On a failure it logs the reason through `log` and answers false.
bool register_application(GApplication* app,
                          const std::function<void(std::string_view, std::string_view)>& log);

}  // namespace tdw::shell
