// Draws the workbench's window icon and writes it as an .ico file of several sizes: an eye
// over lines of code, one token of them marked, on a blue tile. Run at build time.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

QImage drawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);  // drawn on a 64 x 64 grid

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x23, 0x4e, 0x70));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    // Lines of code below the eye; the fixated token of the middle line is marked.
    p.setBrush(QColor(0xd6, 0xe2, 0xec));
    p.drawRoundedRect(QRectF(11, 40, 30, 5), 2.5, 2.5);
    p.drawRoundedRect(QRectF(11, 50, 14, 5), 2.5, 2.5);
    p.drawRoundedRect(QRectF(45, 40, 8, 5), 2.5, 2.5);
    p.setBrush(QColor(0xf2, 0xa5, 0x41));
    p.drawRoundedRect(QRectF(28, 50, 25, 5), 2.5, 2.5);

    // The eye: an almond of two arcs, the iris and the pupil.
    QPainterPath almond;
    almond.moveTo(8, 21);
    almond.quadTo(32, 0, 56, 21);
    almond.quadTo(32, 42, 8, 21);
    p.setBrush(Qt::white);
    p.drawPath(almond);
    p.setClipPath(almond);
    p.setBrush(QColor(0xf2, 0xa5, 0x41));
    p.drawEllipse(QPointF(32, 21), 10, 10);
    p.setBrush(QColor(0x12, 0x26, 0x38));
    p.drawEllipse(QPointF(32, 21), 4.5, 4.5);
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void put16(QByteArray& out, quint16 v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}
void put32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmor-draw-icon OUTPUT.ico\n");
        return 2;
    }
    // An .ico file: a directory of images, each stored as a PNG.
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    std::vector<QByteArray> images;
    for (const int size : sizes) images.push_back(png(drawIcon(size)));

    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, static_cast<quint16>(images.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        out.append(static_cast<char>(size >= 256 ? 0 : size));  // width, 0 meaning 256
        out.append(static_cast<char>(size >= 256 ? 0 : size));  // height
        out.append('\0');                                       // no palette
        out.append('\0');                                       // reserved
        put16(out, 1);                                          // colour planes
        put16(out, 32);                                         // bits per pixel
        put32(out, static_cast<quint32>(images[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& image : images) out.append(image);

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
        std::fprintf(stderr, "velmor-draw-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
