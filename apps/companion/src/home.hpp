// The companion home folder, where settings, state, logs and the outbox live: the local store's
// `state::home_dir` (TDW_HOME, else "Tandemwing" in the XDG data folder).
#pragma once

#include "tdw/state/store.hpp"
