// The program's icon in the tray and its windows is the one the package installs in the hicolor theme,
// compiled into the program at each of its PNG sizes.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include "platform/linux/desktop/qt/QtAppShell.h"

namespace {

TEST(ApplicationIcon, IsTheInstalledIconAtEverySizeWithoutScaling) {
  const QIcon icon = platform::QtAppShell::applicationIcon();
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    const QImage installed(
        QStringLiteral(QUORVELLE_SOURCE_DIR "/packaging/icons/hicolor/%1x%1/apps/com.quorvelle.app.png")
            .arg(size));
    ASSERT_FALSE(installed.isNull());
    EXPECT_EQ(icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32),
              installed.convertToFormat(QImage::Format_ARGB32));
  }
}

}  // namespace
