// frmInterfaces: the window that shows the interface listing, one row per interface.
#pragma once

#include <QDialog>

class QListWidget;
class QResizeEvent;

namespace quorvel::dialog {

class frmInterfaces : public QDialog {
 public:
  // Geometry in twips at 15 twips a pixel (96 dots per inch).
  static constexpr int kTwipsPerPixel = 15;
  static constexpr int kClientWidth = 6360;
  static constexpr int kClientHeight = 3015;
  static constexpr int kListLeft = 120;
  static constexpr int kListTop = 120;
  static constexpr int kListWidth = 6135;
  static constexpr int kListHeight = 2595;
  // The design's frame, 120 twips a side, counted into the outer width whatever frame the
  // window manager draws, so the list keeps its margins on every desktop.
  static constexpr int kFrameWidth = 2 * 120;
  static constexpr int kMinOuterWidth = 1500;
  static constexpr int kListWidthAllowance = 465;  // outer width minus list width

  static constexpr int pixels(int twips) { return twips / kTwipsPerPixel; }
  static constexpr int twips(int pixels) { return pixels * kTwipsPerPixel; }

  // Hidden, empty, without owner; caption "Interface List", no icon.
  frmInterfaces();

  QListWidget& ListInterfaces() { return *list_; }

  int outerWidthTwips() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QListWidget* list_;  // owned by the window
};

}  // namespace quorvel::dialog
