#pragma once
// The per-user instance lock that decides where no session bus answers.
#include <glib.h>

#include <string>

#include "common/owned_handle.h"

namespace quelmar::toolkit {

struct InstanceLock {
  enum class Outcome {
    Taken,          // `held` holds it now: this is the first instance
    HeldElsewhere,  // a running instance holds it
    Unavailable,    // no lock can be made here, which counts as first
  };
  Outcome outcome;
  OwnedHandle held;
};

// Takes the lock "<identifier>.lock" in a folder that only this user
// controls. A lock held by a running instance is tried for about a second;
// one whose holder has begun its exit is tried until the deadline (a
// monotonic time, g_get_monotonic_time()), as that holder will let go once
// its engine is gone.
InstanceLock take_instance_lock(const std::string& identifier, gint64 deadline);

// Marks the held lock as belonging to an instance whose exit has begun.
void mark_instance_lock_exiting(const OwnedHandle& lock);

}  // namespace quelmar::toolkit
