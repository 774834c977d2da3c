#pragma once

namespace quorvane {

class LayoutWindow;
class QtWindowServices;

// The program's main window, or nullptr before it is built and after it is gone.
LayoutWindow* mainWindow();

// The creation event of the main window (services.mainWindow()): skin, texts,
// tray icon, the loading texts, and the start-up reading's timer.
void Main_OnCreated(QtWindowServices& services);
// The ready presentation once the parameters are read.
void Main_ShowReady();

// Shows the main window in front: back from the tray, or raised over other windows.
void bringMainWindowForward();

// The main window's caption and balloon texts, built from VersionText.
void applyCaptionAndTrayTexts();

}  // namespace quorvane
