#pragma once

namespace platform {

// Makes ShowMessage show real QMessageBoxes on the GUI thread; a caller on another thread
// waits until the box is dismissed.
void InstallMessageBoxPresenter();

} // namespace platform
