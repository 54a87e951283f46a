#pragma once
// A busy indicator for work whose result has not arrived yet.

namespace veltra::widgets {

// A rotating arc centred in the free part of the current window, which it fills as one item. It
// asks the window shell for the next frame, as nothing else would draw one while waiting.
void spinner();

}  // namespace veltra::widgets
