// varnock-bench-qt-read FILE: reads FILE's first picture through whatever
// image plugins Qt finds (QT_PLUGIN_PATH), as an image viewer opening it
// does, for bench/plugin_costs.py. Exit status 0 when a picture was read.
#include <QCoreApplication>
#include <QImageReader>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: varnock-bench-qt-read FILE\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s\n", qPrintable(reader.errorString()));
    return 1;
  }
  std::printf("%s: %d x %d, %d pictures\n", reader.format().constData(), image.width(),
              image.height(), reader.imageCount());
  return 0;
}
