// A small Qt 6 image viewer, as any Qt program shows a picture: QMovie on a
// label, through whatever image plugins Qt finds. For the screenshots of
// tests/plugins/screenshots.sh; it knows nothing of delta files.
#include <QApplication>
#include <QLabel>
#include <QMovie>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) return 2;
  QWidget window;
  window.setWindowTitle(QString::fromLocal8Bit(argv[1]) + " - Qt viewer");
  auto* layout = new QVBoxLayout(&window);
  auto* picture = new QLabel;
  auto* status = new QLabel;
  layout->addWidget(picture);
  layout->addWidget(status);
  QMovie movie(QString::fromLocal8Bit(argv[1]));
  movie.setScaledSize(QSize());
  QObject::connect(&movie, &QMovie::frameChanged, [&](int number) {
    picture->setPixmap(movie.currentPixmap().scaled(movie.currentPixmap().size() * 4));
    status->setText(QString("%1: picture %2 of %3, %4 x %5")
                        .arg(QString(movie.format()))
                        .arg(number + 1)
                        .arg(movie.frameCount())
                        .arg(movie.currentPixmap().width())
                        .arg(movie.currentPixmap().height()));
  });
  if (!movie.isValid()) status->setText("cannot read: " + movie.lastErrorString());
  movie.start();
  window.show();
  return application.exec();
}
