// Deep links ("velmora://..."): the test for one, the queue of links that
// second launches deliver until the interface takes them, and the links the
// program was started with.
//
// Thread rules: PendingDeepLinks is a broken-lock mutex (native/common/lock.h)
// taken by second launches (UI thread) and by take_pending_deep_links
// (command thread); a broken queue yields empty lists and takes
// no more links. The other functions are pure or read the start-up arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native/common/lock.h"

namespace velmora {

inline constexpr std::string_view DEEP_LINK_PREFIX = "velmora://";

// Links from second launches not yet taken, oldest first, no duplicates
// (compared byte for byte).
using PendingDeepLinks = Guarded<std::vector<std::string>>;

// True when the text, with A-Z lower-cased, starts with DEEP_LINK_PREFIX and
// is UTF-8. No trimming: leading spaces make it no link. The page takes links
// as JSON texts, which hold UTF-8 only, and a Linux launch may hand over any
// bytes: such a link would fail the whole start-up list or pending queue.
bool is_app_deep_link(std::string_view text);

// Moves every queued link out, leaving the queue empty; an empty list when
// the queue's lock is broken (the queue is then left as it is).
std::vector<std::string> take_pending_deep_links(PendingDeepLinks& queue);

// The arguments that are deep links, in order and letter case as given,
// duplicates kept.
std::vector<std::string> filter_deep_links(const std::vector<std::string>& args);

// The deep links among the command-line arguments the process started with
// (its own path first, which never passes). The same on every call.
std::vector<std::string> get_startup_deep_links();

}  // namespace velmora
