#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/MiniActionButton.h"
#include "app/PopupModel.h"
#include "app/PopupStyle.h"
#include "app/PopupView.h"
#include "app/RefinedVariantRow.h"

namespace {

using quorvelle::DictionaryEntry;
using quorvelle::PopupMode;
using quorvelle::PopupModel;
using quorvelle::PopupView;
using quorvelle::RefinedVariantRow;
using quorvelle::TranslationResult;
using Strings = std::vector<std::string>;

// Records every callback the view makes, in order, as "name:argument".
class PopupViewTest : public testing::Test {
 protected:
  PopupViewTest() {
    view.setUrlOpener([this](const QUrl& url) { calls.push_back("open:" + url.toString().toStdString()); });
    view.show();
  }

  PopupView::Callbacks callbacks() {
    return {[this] { calls.push_back("play"); },
            [this](const std::string& t) { calls.push_back("copy:" + t); },
            [this](const std::string& t) { calls.push_back("replace:" + t); },
            [this](const std::string& t) { calls.push_back("input:" + t); },
            [this] { calls.push_back("toggle"); }};
  }

  template <class T = QWidget>
  T* child(const char* name) {
    auto* w = view.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  bool shown(const char* name) { return child(name)->isVisibleTo(&view); }
  std::string text(const char* name) { return child<QLabel>(name)->text().toStdString(); }
  // Lays the view out as the panel would, so clicks land on what is shown.
  void settle() {
    view.resize(view.sizeHint());
    QApplication::processEvents();
  }
  void click(const char* name) {
    settle();
    QTest::mouseClick(child(name), Qt::LeftButton);
  }

  void showWord() {
    model.reset("Hello", PopupMode::translate, true);
    model.setTranslation(TranslationResult{"Привет"});
    model.setEntry(DictionaryEntry{"/həˈləʊ/", "Used as a greeting.", "https://a.example/hello.mp3",
                                   "https://dictionary.example/hello"});
    model.setLoading(false);
  }

  PopupModel model;
  Strings calls;
  PopupView view{model, callbacks()};
};

TEST_F(PopupViewTest, WordShowsHeaderTranslationAndDefinitionWithTheirActions) {
  showWord();
  EXPECT_EQ(text("word"), "Hello");
  EXPECT_EQ(text("ipa"), "/həˈləʊ/");
  EXPECT_EQ(text("translation"), "Привет");
  EXPECT_EQ(text("definition"), "Used as a greeting.");
  EXPECT_TRUE(shown("playButton") && shown("dictionaryLink"));
  EXPECT_FALSE(shown("loadingRow") || shown("refinedSection") || shown("error") ||
               shown("quickTranslateLayout"));
  EXPECT_EQ(child("playButton")->toolTip(), "Play pronunciation");
  EXPECT_EQ(child("dictionaryLink")->toolTip(), "Open in Cambridge Dictionary");
  // A word's translation is larger than a phrase's.
  EXPECT_GT(child("translation")->font().pixelSize(), child("definition")->font().pixelSize());

  click("playButton");
  click("dictionaryLink");
  EXPECT_EQ(calls, (Strings{"play", "open:https://dictionary.example/hello"}));

  EXPECT_EQ(view.sizeHint().width(), 340);
  EXPECT_EQ(child("selectionLayout")->width(), 340 - 28);
}

// A button that shows only a symbol is named for screen readers by what its tooltip says.
TEST_F(PopupViewTest, EverySymbolButtonIsNamedAsItsTooltip) {
  showWord();
  std::vector<QAbstractButton*> buttons{child<QAbstractButton>("playButton"),
                                        child<QAbstractButton>("dictionaryLink")};
  model.reset("draft", PopupMode::refine, false);
  model.setRefined("First.\n---\nSecond.");
  model.setLoading(false);
  for (RefinedVariantRow* row : view.variantRows()) {
    buttons.push_back(row->copyButton());
    buttons.push_back(row->replaceButton());
  }
  model.reset("", PopupMode::quickTranslate, false);
  buttons.push_back(child<QAbstractButton>("quickPlayButton"));
  buttons.push_back(child<QAbstractButton>("quickCopyButton"));
  buttons.push_back(child<QAbstractButton>("targetButton"));
  for (QAbstractButton* button : buttons) {
    ASSERT_NE(button, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr) << button->objectName().toStdString();
    const QString name = accessible->text(QAccessible::Name);
    EXPECT_FALSE(name.isEmpty()) << button->objectName().toStdString() << " has no name";
    // The target button's name is the language it shows; the symbol buttons' is their tooltip.
    if (button->text().isEmpty()) {
      EXPECT_EQ(name.toStdString(), button->toolTip().toStdString()) << button->objectName().toStdString();
    }
    EXPECT_EQ(accessible->role(), QAccessible::Button);
  }
}

TEST_F(PopupViewTest, TranslationAndDefinitionAreSelectableTheErrorIsNot) {
  showWord();
  model.setErrorMessage("The <b>service</b> failed.");
  EXPECT_TRUE(child<QLabel>("translation")->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(child<QLabel>("definition")->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(child<QLabel>("error")->textInteractionFlags(), Qt::NoTextInteraction);
  // Texts from the backend are shown as written, never read as markup.
  EXPECT_EQ(child<QLabel>("error")->textFormat(), Qt::PlainText);
  EXPECT_EQ(text("error"), "The <b>service</b> failed.");
}

// The card's wrapping labels work their size hints out for themselves: as wide as the toolkit's own label
// needs for the longest word (no word is cut), and as high as their text at the width they are given.
TEST_F(PopupViewTest, AWrappingLabelNeedsTheWidthOfItsLongestWordAndTheHeightOfItsText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"translation", "дом; жилище; здание"},
      {"translation", "Donaudampfschifffahrtsgesellschaftskapitän und so weiter"},
      {"definition", "a dwelling that serves as living quarters for one or more families"},
      {"definition", "  spaced\tout\nover  lines  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    model.reset("house", PopupMode::translate, true);
    model.setTranslation(TranslationResult{std::string(c.name) == "translation" ? c.text : "дом"});
    model.setEntry(DictionaryEntry{"/haʊs/", std::string(c.name) == "definition" ? c.text : "A dwelling.",
                                   std::nullopt, std::nullopt});
    model.setLoading(false);
    settle();
    const auto* label = child<QLabel>(c.name);
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    plain.setFont(label->font());
    plain.setTextInteractionFlags(label->textInteractionFlags());
    plain.setText(label->text());
    EXPECT_NEAR(label->minimumSizeHint().width(), plain.minimumSizeHint().width(), 2);
    EXPECT_GE(label->minimumSizeHint().width(), plain.minimumSizeHint().width() - 1);
    EXPECT_EQ(label->sizeHint().height(), plain.heightForWidth(label->width()));
    EXPECT_EQ(label->height(), plain.heightForWidth(label->width()));
  }
}

TEST_F(PopupViewTest, LoadingRowNamesTheRequestAndTheViewFollowsTheModel) {
  model.reset("draft text", PopupMode::refine, false);
  EXPECT_TRUE(shown("loadingRow"));
  EXPECT_EQ(text("loadingText"), "Refining…");
  EXPECT_FALSE(shown("wordHeader"));
  EXPECT_EQ(view.sizeHint().width(), 440);

  model.reset("Hello", PopupMode::translate, true);
  EXPECT_EQ(text("loadingText"), "Translating…");
  EXPECT_TRUE(shown("wordHeader"));
  EXPECT_FALSE(shown("playButton") || shown("dictionaryLink") || shown("ipa"));

  // A longer result makes the popup taller at the same width.
  model.setLoading(false);
  const int before = view.sizeHint().height();
  model.setTranslation(
      TranslationResult{"one two three four five six seven eight nine ten eleven twelve thirteen "
                        "fourteen fifteen sixteen seventeen eighteen nineteen twenty"});
  EXPECT_GT(view.sizeHint().height(), before + 20);
}

TEST_F(PopupViewTest, VariantRowsReplaceOrCopyTheirOwnVariant) {
  model.reset("draft", PopupMode::refine, false);
  model.setRefined("First.\n---\nSecond,\nin two lines.\n---\nThird.");
  model.setLoading(false);
  settle();
  const auto rows = view.variantRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(child("refinedSection")->findChildren<QWidget*>("variantDivider").size(), 2u);
  EXPECT_EQ(rows[1]->variant(), "Second,\nin two lines.");
  EXPECT_EQ(rows[1]->toolTip(), "Click to replace the selected text");
  EXPECT_EQ(rows[1]->cursor().shape(), Qt::PointingHandCursor);

  // Hover shows the strip on that row only.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(rows[1], &enter);
  EXPECT_TRUE(rows[1]->isHovering());
  EXPECT_TRUE(rows[1]->copyButton()->isVisibleTo(rows[1]));
  EXPECT_FALSE(rows[0]->copyButton()->isVisibleTo(rows[0]));
  EXPECT_EQ(rows[1]->copyButton()->toolTip(), "Copy");
  EXPECT_EQ(rows[1]->replaceButton()->toolTip(), "Replace the selected text");

  QTest::mouseClick(rows[1]->copyButton(), Qt::LeftButton);
  QTest::mouseClick(rows[1]->replaceButton(), Qt::LeftButton);
  QTest::mouseClick(rows[2], Qt::LeftButton);
  // A press that leaves the row before release is no click.
  QTest::mousePress(rows[0], Qt::LeftButton, {}, QPoint(4, 4));
  QTest::mouseRelease(rows[0], Qt::LeftButton, {}, QPoint(-40, 4));
  EXPECT_EQ(calls,
            (Strings{"copy:Second,\nin two lines.", "replace:Second,\nin two lines.", "replace:Third."}));

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(rows[1], &leave);
  EXPECT_FALSE(rows[1]->isHovering());
  EXPECT_FALSE(rows[1]->copyButton()->isVisibleTo(rows[1]));
}

// The desktop finds the view in its panel by type: a lookup by type passes over every other widget.
TEST_F(PopupViewTest, ALookupByTypeFindsTheViewAndItsRowsOnly) {
  QWidget window;
  new QLabel(QStringLiteral("before the view"), &window);
  auto* inWindow = new PopupView(model, callbacks(), &window);
  model.reset("draft", PopupMode::refine, false);
  model.setRefined("First.\n---\nSecond.");
  model.setLoading(false);
  QApplication::processEvents();
  EXPECT_EQ(window.findChild<PopupView*>(), inWindow);
  EXPECT_EQ(window.findChildren<RefinedVariantRow*>().size(), 2);
}

TEST_F(PopupViewTest, QuickTranslateReportsEveryEditAndCopiesTheTranslation) {
  model.reset("left over from refine", PopupMode::refine, false);
  // Switching into quick translate empties the text in the same update and reports nothing.
  model.reset("", PopupMode::quickTranslate, false);
  model.setLoading(false);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(text("sourceLabel"), "ANY LANGUAGE");
  EXPECT_EQ(child<QTextEdit>("quickInput")->placeholderText(), "Type to translate…");
  EXPECT_TRUE(shown("quickPlaceholder"));
  EXPECT_FALSE(shown("quickSpinner") || shown("quickTranslationRow") || shown("quickError"));
  EXPECT_EQ(view.sizeHint().width(), 380);

  auto* input = child<QTextEdit>("quickInput");
  QTest::keyClicks(input, "Hi ");
  EXPECT_EQ(calls, (Strings{"input:H", "input:Hi", "input:Hi "}));
  EXPECT_EQ(model.sourceText(), "Hi ");

  model.setTranslation(TranslationResult{"Привет"});
  model.setErrorMessage("stale");
  EXPECT_TRUE(shown("quickTranslationRow"));
  EXPECT_FALSE(shown("quickError") || shown("quickPlaceholder"));
  EXPECT_FALSE(shown("quickPlayButton"));
  EXPECT_EQ(child("quickCopyButton")->toolTip(), "Copy");
  click("quickCopyButton");
  EXPECT_EQ(calls.back(), "copy:Привет");

  model.setTranslation(std::nullopt);
  EXPECT_TRUE(shown("quickError"));
  EXPECT_EQ(text("quickError"), "stale");
}

// The translation takes the row's width beside its buttons, wrapping only where the row ends; a word
// keeps its pronunciation right after it and the copy button at the row's end.
TEST_F(PopupViewTest, QuickTranslationUsesTheWholeRow) {
  model.reset("", PopupMode::quickTranslate, false);
  model.setSourceText("Каждое утро я езжу на работу на автобусе.");
  model.setTranslation(TranslationResult{"Every morning I take the bus to work."});
  model.setLoading(false);
  settle();
  auto* translation = child<QLabel>("quickTranslation");
  auto* row = child("quickTranslationRow");
  auto* copy = child("quickCopyButton");
  const int lineHeight = QFontMetrics(translation->font()).lineSpacing();
  const int room = copy->geometry().left() - 8;
  EXPECT_EQ(copy->geometry().right(), row->width() - 1);
  // On one line when it fits in the room beside the copy button, else the room's width.
  if (QFontMetrics(translation->font()).horizontalAdvance(translation->text()) < room) {
    EXPECT_LT(translation->height(), 2 * lineHeight) << translation->width() << " of " << row->width();
  } else {
    EXPECT_GE(translation->width(), room - 1) << "of " << row->width();
  }

  // A long translation wraps at the row's width, and shows whole.
  model.setTranslation(TranslationResult{QString("every morning I take the bus ").repeated(6).toStdString()});
  settle();
  EXPECT_GE(translation->width(), room - 1) << "of " << row->width();
  EXPECT_GE(translation->height(), translation->heightForWidth(translation->width()));
  EXPECT_LE(translation->height(), translation->heightForWidth(translation->width()) + 2);

  model.setTranslation(TranslationResult{"bus"});
  model.setEntry(
      DictionaryEntry{"/bʌs/", "A large road vehicle.", "https://a.example/bus.mp3", std::nullopt});
  settle();
  EXPECT_EQ(child("quickIpa")->geometry().left(), translation->geometry().right() + 1 + 8);
  EXPECT_EQ(child("quickPlayButton")->geometry().left(), child("quickIpa")->geometry().right() + 1 + 8);
  EXPECT_EQ(copy->geometry().right(), row->width() - 1);
}

TEST_F(PopupViewTest, TargetButtonShowsTheLanguageAndToggles) {
  model.reset("", PopupMode::quickTranslate, false);
  settle();
  auto* target = child<QAbstractButton>("targetButton");
  EXPECT_EQ(target->text(), "ENGLISH");
  EXPECT_EQ(target->toolTip(), "Switch the result language (Tab)");
  EXPECT_EQ(target->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(target, Qt::LeftButton);
  EXPECT_EQ(calls, Strings{"toggle"});
  model.setQuickTarget("ru");
  EXPECT_EQ(target->text(), "RUSSIAN");
  model.setLoading(true);
  EXPECT_TRUE(shown("quickSpinner"));

  // Tab never types into the input: the popup uses it to switch the target.
  auto* input = child<QTextEdit>("quickInput");
  EXPECT_TRUE(input->tabChangesFocus());
}

TEST_F(PopupViewTest, InputGrowsToFourLinesThenScrolls) {
  model.reset("", PopupMode::quickTranslate, false);
  auto* input = child<QTextEdit>("quickInput");
  const int oneLine = input->height();
  model.setSourceText("a\nb");
  const int twoLines = input->height();
  EXPECT_GT(twoLines, oneLine);
  model.setSourceText("a\nb\nc\nd");
  const int fourLines = input->height();
  EXPECT_GT(fourLines, twoLines);
  model.setSourceText("a\nb\nc\nd\ne\nf\ng");
  EXPECT_EQ(input->height(), fourLines);
  // Text the model holds is not an edit: nothing reported.
  EXPECT_TRUE(calls.empty());
}

TEST_F(PopupViewTest, FocusGoesToTheInputWhenQuickTranslateOpensAndReopens) {
  view.activateWindow();
  model.reset("text", PopupMode::translate, false);
  auto* input = child<QTextEdit>("quickInput");
  model.reset("", PopupMode::quickTranslate, false);
  EXPECT_EQ(view.focusWidget(), input);

  // Focus moved away, then quick translate is opened again while it shows.
  auto* translation = child<QLabel>("quickTranslation");
  model.setTranslation(TranslationResult{"x"});
  translation->setFocus();
  ASSERT_EQ(view.focusWidget(), translation);
  model.raiseFocusToken();
  // Deferred to a later turn of the event loop.
  EXPECT_EQ(view.focusWidget(), translation);
  QApplication::processEvents();
  EXPECT_EQ(view.focusWidget(), input);
}

// At the height the view asks for, the card shows its whole text with no scroll bar, whatever its length,
// in translate and refine: a bar would take width, the text would wrap to one more line, and that line
// would lie out of view while what shows looks complete.
TEST_F(PopupViewTest, AtItsOwnHeightTheCardShowsTheWholeTextWithoutAScrollBar) {
  const QStringList words =
      QString(
          "Every morning I take the bus to work, and the ride is long, so I usually read a book or listen "
          "to music. Yesterday")
          .split(' ');
  auto* scroll = child<QScrollArea>("contentScroll");
  for (const PopupMode mode : {PopupMode::translate, PopupMode::refine}) {
    for (int count = 15; count <= 85; count += 5) {
      QStringList text;
      for (int i = 0; i < count; ++i) text << words[i % words.size()];
      const std::string sentence = text.join(' ').toStdString();
      SCOPED_TRACE(std::to_string(count) + " words, " + (mode == PopupMode::refine ? "refine" : "translate"));
      // As in the panel: fitted to its loading line, then the result comes, laid out in the card as it
      // is before the card is fitted to it again.
      model.reset("the selection", mode, false);
      settle();
      if (mode == PopupMode::refine) {
        model.setRefined(sentence);
      } else {
        model.setTranslation(TranslationResult{sentence});
      }
      model.setLoading(false);
      QApplication::processEvents();
      settle();
      const QLabel* label = mode == PopupMode::refine && !view.variantRows().empty()
                                ? view.variantRows().front()->findChild<QLabel*>("variantText")
                                : child<QLabel>("translation");
      ASSERT_NE(label, nullptr);
      EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
      // Every line of the text lies within the viewport, at the height its width needs.
      const int bottom = label->mapTo(scroll->viewport(), QPoint(0, label->height())).y();
      EXPECT_LE(bottom, scroll->viewport()->height());
      EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    }
  }
}

// A card shorter than its content (the panel keeps to its screen) scrolls it, to its last line; at its full
// height nothing scrolls.
TEST_F(PopupViewTest, ContentTallerThanTheCardScrolls) {
  model.reset(QString("long text ").repeated(370).toStdString(), PopupMode::translate, false);
  model.setTranslation(TranslationResult{QString("traduction longue ").repeated(200).toStdString()});
  model.setLoading(false);
  auto* bar = child<QScrollArea>("contentScroll")->verticalScrollBar();
  settle();
  EXPECT_EQ(bar->maximum(), 0);

  view.resize(view.sizeHint().width(), 400);
  QApplication::processEvents();
  EXPECT_GT(bar->maximum(), 0);
  QWidget* viewport = child<QScrollArea>("contentScroll")->viewport();
  const QPoint inside = viewport->rect().center();
  QWheelEvent wheel(inside, viewport->mapToGlobal(inside), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  EXPECT_GT(bar->value(), 0);

  // Scrolled to its end, the last line shows whole.
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  auto* translation = child<QLabel>("translation");
  EXPECT_GE(translation->height(), translation->heightForWidth(translation->width()));
  EXPECT_LE(translation->mapTo(viewport, QPoint(0, translation->height())).y(), viewport->height());
}

}  // namespace

namespace {

// The card as a rounded rectangle drawn whole (translucent), or a square with its outline (opaque).
QImage cardDrawnWhole(QSize size, bool translucent, const QPalette& palette) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  const QRectF outline = QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(quorvelle::popup_style::separator(palette), 1));
  if (translucent) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(quorvelle::popup_style::material(palette));
    painter.drawRoundedRect(outline, 12, 12);
  } else {
    QColor fill = quorvelle::popup_style::material(palette);
    fill.setAlpha(255);
    painter.fillRect(image.rect(), fill);
    painter.drawRect(outline);
  }
  return image;
}

// The largest difference of a channel between two pictures of one size, and where it is.
std::pair<int, QPoint> largestDifference(const QImage& a, const QImage& b) {
  std::pair<int, QPoint> largest{0, {}};
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      if (d > largest.first) largest = {d, QPoint(x, y)};
    }
  }
  return largest;
}

}  // namespace

// The card is painted from solid fills and copies of a small drawing of it: at every size, rounded and
// translucent or square and opaque, it looks as the card drawn whole.
TEST_F(PopupViewTest, TheCardLooksAsDrawnWholeAtEverySize) {
  // Nothing on the card: no word, no loading line, no result.
  model.reset("", PopupMode::translate, false);
  model.setLoading(false);
  for (const bool translucent : {true, false}) {
    view.setTranslucent(translucent);
    for (const QSize size :
         {QSize(340, 27), QSize(340, 26), QSize(340, 68), QSize(340, 200), QSize(440, 600)}) {
      SCOPED_TRACE((translucent ? "translucent " : "opaque ") + std::to_string(size.width()) + "x" +
                   std::to_string(size.height()));
      view.setFixedSize(size);
      QApplication::processEvents();
      QImage painted(size, QImage::Format_ARGB32_Premultiplied);
      painted.fill(Qt::transparent);
      static_cast<QWidget&>(view).render(&painted, {}, {},
                                         QWidget::DrawWindowBackground);  // not the model's render
      const auto [difference, at] =
          largestDifference(painted, cardDrawnWhole(size, translucent, view.palette()));
      EXPECT_LE(difference, 2) << "at " << at.x() << "," << at.y();
    }
  }
}
