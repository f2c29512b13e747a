// Turns the program's icon into the PNG files an icon theme wants, one per
// size: ROOT/NxN/apps/NAME.png.
//
//   icon_to_png ICON ROOT NAME SIZE...
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

namespace {

// Pixel art stays sharp: enlarge by a whole factor without smoothing to the
// first size at or above the target, then smooth down to the target.
QImage Scale(const QImage& source, int size) {
    const int w = source.width();
    const int factor = (size + w - 1) / w;
    QImage image = source;
    if (factor > 1)
        image =
            source.scaled(w * factor, w * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (image.width() != size)
        image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: icon_to_png ICON ROOT NAME SIZE...\n");
        return 2;
    }
    QImage icon;
    if (!icon.load(QString::fromLocal8Bit(argv[1]), "ICO") || icon.width() != icon.height()) {
        std::fprintf(stderr, "icon_to_png: %s is not a square icon\n", argv[1]);
        return 1;
    }
    icon = icon.convertToFormat(QImage::Format_ARGB32);
    const QString root = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "icon_to_png: bad size %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString path = QStringLiteral("%1/%2.png").arg(dir, name);
        if (!QDir().mkpath(dir) || !Scale(icon, size).save(path, "PNG")) {
            std::fprintf(stderr, "icon_to_png: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
