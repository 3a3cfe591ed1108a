#pragma once

namespace vt {

// Starts glibc's heap where it would otherwise only get after freeing a large
// block; called once at start, before the threads that stream images begin.
//
// glibc maps each block above a limit (128 KiB at start) on its own, and hands
// the free memory at the top of an arena back to the system above twice that
// limit. Freeing a mapped block raises the limit to the block's size (see
// mallopt(3)). Slide images of 300 KB raised it to about 300 KB only, so the
// heap was cut back at 600 KB: the image reader's buffers, which turn over
// about that much, were handed back every few images and the next buffer
// faulted in again page by page, a few microseconds a page on a virtual
// machine, and the reader fell behind the sender. Freeing one block of 4 MiB
// at start keeps buffers of that order mapped and reused.
// The limits still rise on their own for larger blocks (an export's page
// bitmaps), as before; nothing is set for good, and memory that is never used
// is never touched.
void applyHeapSettings();

}  // namespace vt
