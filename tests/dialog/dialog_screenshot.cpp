// Renders the configuration dialog of a configured SNMPv3 check into a PNG file.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "common/text.h"
#include "dialog/show_gui.h"
#include "poll/frmmain_poll.h"

// Opens the dialog through qx_showGUI with a fixed v3 parameter and grabs it into the given PNG
// from a timer that fires while it is open. The timer then closes the dialog so that qx_showGUI
// can return, and `written` carries the outcome to the exit code: 0 saved, 1 not saved, 2 for a
// wrong argument count.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_screenshot <file.png>\n");
    return 2;
  }
  QApplication application(argc, argv);
  const QString file = QString::fromLocal8Bit(argv[1]);
  bool written = false;
  // Has to be queued before qx_showGUI, which holds control until the dialog closes.
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() != QLatin1String("frmmain") || !widget->isVisible()) continue;
      written = widget->grab().save(file, "PNG");
      widget->close();
    }
  });
  quorvel::poll::frmmain form;
  const quorvel::dialog::GuiProperties properties{
      [] { return quorvel::Text(u"core-switch-2.example.net"); }, [] { return quorvel::Text(u"30"); },
      [] {
        return quorvel::Text(
            u"#PTYPE=6#ITNP=T#SVER=v3#RPS=F#COMS=public#IRG=1-24#USR=monitor#PWD=bW9uaXRvci1hdXRo#AUP=2"
            u"#PRP=bW9uaXRvci1wcml2#ENP=2#DBG=F#SWPCV=1#");
      },
      {}};
  quorvel::dialog::qx_showGUI(form, properties);
  if (!written) {
    std::fprintf(stderr, "dialog_screenshot: the dialog was not rendered\n");
    return 1;
  }
  return 0;
}
