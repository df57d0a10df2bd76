// The directory search behind FindFirst / FindNext: a fixed table of search slots.
#pragma once

namespace ombrel::dos {
// Ends every search (the drives are going away); pending FindNext calls return 18.
void ForgetAllSearches();
}  // namespace ombrel::dos
