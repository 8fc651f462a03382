// varnock-bench-qt-read [--count] FILE: reads FILE's first picture through
// whatever image plugins Qt finds (QT_PLUGIN_PATH), as an image viewer
// opening it does, and with --count the number of its pictures too, as a
// player showing it does, for bench/plugin_costs.py. Exit status 0 when a
// picture was read.
#include <QCoreApplication>
#include <QImageReader>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const bool count = argc == 3 && std::strcmp(argv[1], "--count") == 0;
  if (argc != 2 && !count) {
    std::fprintf(stderr, "usage: varnock-bench-qt-read [--count] FILE\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[argc - 1]));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s\n", qPrintable(reader.errorString()));
    return 1;
  }
  std::printf("%s: %d x %d", reader.format().constData(), image.width(), image.height());
  if (count) std::printf(", %d pictures", reader.imageCount());
  std::printf("\n");
  return 0;
}
