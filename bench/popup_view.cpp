// What a word's popup costs the main thread in its view: the loading state rendered, then the answer
// (translation and entry) rendered, laid out at its fitting size and painted, as the panel does when the
// answer arrives. Every iteration shows a word not shown before, so no text layout is reused.
//
//   build/release/bench/bench_popup_view
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <string>

#include "app/PopupModel.h"
#include "app/PopupView.h"

namespace {

using quorvelle::DictionaryEntry;
using quorvelle::PopupMode;
using quorvelle::PopupModel;
using quorvelle::PopupView;
using quorvelle::TranslationResult;

void application() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_popup_view";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)app;
}

void BM_ANewWordFromLoadingToItsAnswerPainted(benchmark::State& state) {
  application();
  PopupModel model;
  PopupView view(model, {});
  view.show();
  QImage image(440, 600, QImage::Format_ARGB32_Premultiplied);
  int n = 0;
  for (auto _ : state) {
    const std::string number = std::to_string(++n);
    model.reset("window" + number, PopupMode::translate, true);
    view.resize(view.sizeHint());
    {
      const PopupModel::Batch batch(model);
      model.setTranslation(TranslationResult{"окно " + number});
      model.setEntry(
          DictionaryEntry{"/ˈwɪndəʊ/",
                          "A framework of wood or metal that contains a glass windowpane and is built into a "
                          "wall or roof to admit light or air (" +
                              number + ").",
                          "http+unix://%2Frun%2Fbackend.sock/recordings/uk/window.wav",
                          "https://dictionary.cambridge.org/dictionary/english/window"});
      model.setLoading(false);
    }
    view.resize(view.sizeHint());
    image.fill(Qt::transparent);
    static_cast<QWidget&>(view).render(&image);  // not the model's render
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_ANewWordFromLoadingToItsAnswerPainted)->Unit(benchmark::kMicrosecond);

}  // namespace
