#include "app/PopupView.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QPainter>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "app/ActivityIndicator.h"
#include "app/MiniActionButton.h"
#include "app/PopupStyle.h"
#include "app/PopupSymbols.h"
#include "app/RefinedVariantRow.h"
#include "app/SymbolButton.h"

namespace quorvelle {
namespace {

using popup_style::TextStyle;

constexpr double kCornerRadius = 12;
constexpr int kMaxInputLines = 4;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

void setTextColor(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  w->setPalette(p);
}

// A wrapping label that shows its text as written (never as markup), selectable or not.
void configureLabel(QLabel* label, const char* name, const QFont& font, bool selectable) {
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                            : Qt::NoTextInteraction);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

// A label that keeps its heights for the widths it was last asked about, for as long as its text, font
// and wrapping stay: the layouts ask many times for one state of the popup, and a selectable label lays
// its whole text out again for each question.
//
// The toolkit works a wrapping label's own size hints out by laying its text out at several widths (a
// selectable one through its text document, which lays out again for each width it is set to and then set
// back from) each time the text changes, though in the card's column, at the card's fixed width, only two
// things of them count: the width of the longest word, less than which a word would be cut, and the height
// at the width the label has. Both come from the font and the heights kept here: one layout of the text.
class Label : public QLabel {
 public:
  using QLabel::QLabel;
  int heightForWidth(int width) const override {
    keepState();
    for (const auto& [w, h] : heights_) {
      if (w == width) return h;
    }
    const int height = QLabel::heightForWidth(width);
    if (heights_.size() == kKept) heights_.erase(heights_.begin());
    heights_.emplace_back(width, height);
    return height;
  }

  QSize sizeHint() const override {
    if (!wordWrap() || text().isEmpty()) return QLabel::sizeHint();
    // At the width a layout gave it; before any did, its text on one line, 80 x wide at most.
    int width = this->width();
    if (!testAttribute(Qt::WA_Resized) || width <= horizontalExtra()) {
      const int x = QFontMetrics(font()).horizontalAdvance(QLatin1Char('x'));
      width = std::min(oneLineWidth(), 80 * x + horizontalExtra());
    }
    return {width, heightForWidth(width)};
  }

  QSize minimumSizeHint() const override {
    if (!wordWrap() || text().isEmpty()) return QLabel::minimumSizeHint();
    keepState();
    if (!keptMinimum_) {
      const QMargins m = contentsMargins();
      const QFontMetrics fm(font());
      int word = 0;
      const QString t = text();
      for (qsizetype at = 0, end = 0; at < t.size(); at = end) {
        while (at < t.size() && t.at(at).isSpace()) ++at;
        end = at;
        while (end < t.size() && !t.at(end).isSpace()) ++end;
        if (end > at) word = std::max(word, fm.horizontalAdvance(t.mid(at, end - at)));
      }
      keptMinimum_ = QSize(word + 1 + horizontalExtra(), fm.height() + m.top() + m.bottom() + 2 * margin());
    }
    const QSize hint = sizeHint();
    return {keptMinimum_->width(), std::min(keptMinimum_->height(), hint.height())};
  }

 protected:
  // The width of its text on one line, margins included. One pixel more than the advance: a text that
  // fits exactly must not wrap for a rounding.
  int oneLineWidth() const {
    const QFontMetrics fm(font());
    int line = 0;
    for (const QString& part : text().split(QLatin1Char('\n')))
      line = std::max(line, fm.horizontalAdvance(part));
    return line + 1 + horizontalExtra();
  }
  int horizontalExtra() const {
    const QMargins m = contentsMargins();
    return m.left() + m.right() + 2 * margin();
  }

 private:
  void keepState() const {
    if (text() == keptText_ && font() == keptFont_ && wordWrap() == keptWrap_) return;
    heights_.clear();
    keptMinimum_.reset();
    keptText_ = text();
    keptFont_ = font();
    keptWrap_ = wordWrap();
  }

  static constexpr std::size_t kKept = 4;
  mutable std::vector<std::pair<int, int>> heights_;
  mutable std::optional<QSize> keptMinimum_;
  mutable QString keptText_;
  mutable QFont keptFont_;
  mutable bool keptWrap_ = false;
};

QLabel* makeLabel(const char* name, const QFont& font, bool selectable, QWidget* parent) {
  auto* label = new Label(parent);
  configureLabel(label, name, font, selectable);
  return label;
}

// A wrapping label that sits in a row beside other items: it asks for the width of its text on one line
// (a label in the card's column asks for the width it was last given, or a guess), so that the row gives
// it all the room the items beside it leave, and it wraps only within that.
class RowLabel : public Label {
 public:
  using Label::Label;
  QSize sizeHint() const override {
    const int width = oneLineWidth();
    const int height = heightForWidth(width);
    return {width, height > 0 ? height : QLabel::sizeHint().height()};
  }
};

void setShownText(QLabel* label, const std::optional<std::string>& text) {
  if (text) label->setText(qs(*text));
  label->setVisible(text.has_value());
}

// A thin separator line of flexible width.
class Hairline : public QWidget {
 public:
  explicit Hairline(double thickness, QWidget* parent = nullptr) : QWidget(parent), thickness_(thickness) {
    setFixedHeight(static_cast<int>(std::ceil(thickness)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor c = popup_style::separator(palette());
    if (thickness_ < 1) c.setAlphaF(static_cast<float>(c.alphaF() * thickness_));
    painter.fillRect(rect(), c);
  }

 private:
  double thickness_;
};

// The circled arrow between the input and the result.
class DirectionMarker : public QWidget {
 public:
  // A 9-pixel arrow with 4 pixels of padding all round.
  explicit DirectionMarker(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(17, 17); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(popup_style::quaternaryFill(palette()));
    painter.drawEllipse(QRectF(rect()));
    paintPopupSymbol(painter, "arrow.down", QRectF(rect()).adjusted(4, 4, -4, -4),
                     popup_style::secondary(palette()), 1.4);
  }
};

// The quick-translate target: the language's name in small capitals and a Tab key cap.
class TargetButton : public QAbstractButton {
 public:
  explicit TargetButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setFont(popup_style::paneLabelFont());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + kSpacing + kCapWidth, std::max(fm.height(), kCapHeight)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(text());
    painter.setPen(popup_style::secondary(palette()));
    painter.drawText(QRect(0, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    const QRectF cap(textWidth + kSpacing, (height() - kCapHeight) / 2.0, kCapWidth, kCapHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(popup_style::quaternaryFill(palette()));
    painter.drawRoundedRect(cap, 3, 3);
    paintPopupSymbol(painter, "arrow.right.to.line", cap.adjusted(3, 2, -3, -2),
                     popup_style::tertiary(palette()), 1.3);
  }

 private:
  // An 8-pixel symbol with 3 pixels left and right and 2 above and below.
  static constexpr int kCapWidth = 14;
  static constexpr int kCapHeight = 12;
  static constexpr int kSpacing = 4;
};

// The input grows with its text; the view sets its height. Tab belongs to the popup (it switches the
// target), so it never types a tab character here.
class QuickInput : public QTextEdit {
 public:
  explicit QuickInput(QWidget* parent = nullptr) : QTextEdit(parent) {
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet("QTextEdit { background: transparent; }");
  }
};

}  // namespace

PopupView::PopupView(PopupModel& model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(model), callbacks_(std::move(callbacks)) {
  setObjectName("popupView");
  openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  setAttribute(Qt::WA_TranslucentBackground);

  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(PopupViewState::kPadding, PopupViewState::kPadding, PopupViewState::kPadding,
                             PopupViewState::kPadding);
  outer_->setSpacing(0);
  // Word-wrapped labels report a narrow, tall minimum size; the view's width is fixed per mode, so the
  // height must come from sizeHint() (laid out at that width), not from that minimum.
  outer_->setSizeConstraint(QLayout::SetNoConstraint);

  // The panel never grows past its screen: a longer content scrolls inside the card.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("contentScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  content_ = new QWidget;
  content_->setObjectName("content");
  content_->setAutoFillBackground(false);
  // Its height is its layout's height for the width (the word-wrapped labels' tall minimums would ask
  // for a scroll bar that nothing needs).
  content_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  contentLayout_->setSpacing(0);
  buildSelectionLayout();
  buildQuickTranslateLayout();
  contentLayout_->addWidget(selection_);
  contentLayout_->addWidget(quick_);
  contentLayout_->addStretch(1);
  scroll_->setWidget(content_);
  outer_->addWidget(scroll_);

  // Once per change the model makes whole: a new popup's reset, a result and the end of its loading.
  observer_ = model_.addBatchObserver([this] { render(); });
  render();
}

PopupView::~PopupView() {
  model_.removeObserver(observer_);
}

void PopupView::buildSelectionLayout() {
  selection_ = new QWidget(content_);
  selection_->setObjectName("selectionLayout");
  auto* v = new QVBoxLayout(selection_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);

  wordHeader_ = new QWidget(selection_);
  wordHeader_->setObjectName("wordHeader");
  auto* header = new QHBoxLayout(wordHeader_);
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(8);
  word_ = makeLabel("word", popup_style::font(TextStyle::headline), false, wordHeader_);
  word_->setWordWrap(false);
  ipa_ = makeLabel("ipa", popup_style::monospacedSubheadline(), false, wordHeader_);
  ipa_->setWordWrap(false);
  setTextColor(ipa_, popup_style::secondary(palette()));
  play_ = new SymbolButton("speaker.wave.2.fill", popup_text::kPlayPronunciation, {14, 1, 1.0, false, false},
                           wordHeader_);
  play_->setObjectName("playButton");
  connect(play_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.onPlayAudio) callbacks_.onPlayAudio();
  });
  link_ = new SymbolButton("arrow.up.right.square", popup_text::kOpenDictionary, {14, 1, 1.0, false, true},
                           wordHeader_);
  link_->setObjectName("dictionaryLink");
  link_->setCursor(Qt::PointingHandCursor);
  connect(link_, &QAbstractButton::clicked, this, [this] {
    if (!state_.selection || !state_.selection->wordHeader) return;
    const auto& url = state_.selection->wordHeader->dictionaryUrl;
    if (url && openUrl_) openUrl_(QUrl(qs(*url), QUrl::StrictMode));
  });
  header->addWidget(word_);
  header->addWidget(ipa_);
  header->addWidget(play_);
  header->addStretch(1);
  header->addWidget(link_);
  v->addWidget(wordHeader_);

  loadingRow_ = new QWidget(selection_);
  loadingRow_->setObjectName("loadingRow");
  auto* loading = new QHBoxLayout(loadingRow_);
  loading->setContentsMargins(0, 0, 0, 0);
  loading->setSpacing(6);
  loading->addWidget(new ActivityIndicator(16, loadingRow_));
  loadingText_ = makeLabel("loadingText", popup_style::font(TextStyle::body), false, loadingRow_);
  loadingText_->setWordWrap(false);
  setTextColor(loadingText_, popup_style::secondary(palette()));
  loading->addWidget(loadingText_);
  loading->addStretch(1);
  v->addWidget(loadingRow_);

  // Resolved once: the label switches between them with every popup.
  translationFont_ = popup_style::font(TextStyle::body);
  prominentTranslationFont_ = popup_style::font(TextStyle::title3, QFont::Medium);
  translation_ = makeLabel("translation", translationFont_, true, selection_);
  v->addWidget(translation_);
  // The engine a translation came from, small and quiet under it.
  translationSource_ =
      makeLabel("translationSource", popup_style::font(TextStyle::caption2), false, selection_);
  setTextColor(translationSource_, popup_style::secondary(palette()));
  v->addWidget(translationSource_);

  refinedSection_ = new QWidget(selection_);
  refinedSection_->setObjectName("refinedSection");
  refinedLayout_ = new QVBoxLayout(refinedSection_);
  refinedLayout_->setContentsMargins(0, 0, 0, 0);
  refinedLayout_->setSpacing(4);
  v->addWidget(refinedSection_);

  definition_ = makeLabel("definition", popup_style::font(TextStyle::callout), true, selection_);
  setTextColor(definition_, popup_style::secondary(palette()));
  v->addWidget(definition_);

  error_ = makeLabel("error", popup_style::font(TextStyle::callout), false, selection_);
  setTextColor(error_, popup_style::errorText());
  v->addWidget(error_);

  notice_ = makeLabel("notice", popup_style::font(TextStyle::callout), false, selection_);
  setTextColor(notice_, popup_style::secondary(palette()));
  v->addWidget(notice_);
}

void PopupView::buildQuickTranslateLayout() {
  quick_ = new QWidget(content_);
  quick_->setObjectName("quickTranslateLayout");
  auto* v = new QVBoxLayout(quick_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);

  sourceLabel_ = makeLabel("sourceLabel", popup_style::paneLabelFont(), false, quick_);
  sourceLabel_->setWordWrap(false);
  setTextColor(sourceLabel_, popup_style::secondary(palette()));
  v->addWidget(sourceLabel_);

  input_ = new QuickInput(quick_);
  input_->setObjectName("quickInput");
  input_->setFont(popup_style::font(TextStyle::title3));
  input_->setPlaceholderText(popup_text::kTypeToTranslate);
  connect(input_, &QTextEdit::textChanged, this, [this] { inputEdited(); });
  v->addWidget(input_);

  auto* divider = new QWidget(quick_);
  divider->setObjectName("directionDivider");
  auto* d = new QHBoxLayout(divider);
  d->setContentsMargins(0, 2, 0, 2);
  d->setSpacing(8);
  d->addWidget(new Hairline(0.5, divider), 1);
  d->addWidget(new DirectionMarker(divider));
  d->addWidget(new Hairline(0.5, divider), 1);
  v->addWidget(divider);

  auto* targetRow = new QWidget(quick_);
  auto* t = new QHBoxLayout(targetRow);
  t->setContentsMargins(0, 0, 0, 0);
  t->setSpacing(6);
  target_ = new TargetButton(targetRow);
  target_->setObjectName("targetButton");
  target_->setToolTip(popup_text::kSwitchTarget);
  connect(target_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.onToggleTarget) callbacks_.onToggleTarget();
  });
  quickSpinner_ = new ActivityIndicator(10, targetRow);
  quickSpinner_->setObjectName("quickSpinner");
  t->addWidget(target_);
  t->addWidget(quickSpinner_);
  t->addStretch(1);
  v->addWidget(targetRow);

  quickTranslationRow_ = new QWidget(quick_);
  quickTranslationRow_->setObjectName("quickTranslationRow");
  auto* r = new QHBoxLayout(quickTranslationRow_);
  r->setContentsMargins(0, 0, 0, 0);
  r->setSpacing(8);
  quickTranslation_ = new RowLabel(quickTranslationRow_);
  configureLabel(quickTranslation_, "quickTranslation", popup_style::font(TextStyle::title3, QFont::Medium),
                 true);
  quickIpa_ = makeLabel("quickIpa", popup_style::monospacedSubheadline(), false, quickTranslationRow_);
  quickIpa_->setWordWrap(false);
  setTextColor(quickIpa_, popup_style::secondary(palette()));
  quickPlay_ = new SymbolButton("speaker.wave.2.fill", popup_text::kPlayPronunciation,
                                {14, 1, 1.0, false, false}, quickTranslationRow_);
  quickPlay_->setObjectName("quickPlayButton");
  connect(quickPlay_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.onPlayAudio) callbacks_.onPlayAudio();
  });
  quickCopy_ = new MiniActionButton("doc.on.doc", popup_text::kCopy, [this] {
    // The translation, as the model holds it now: never the text the user typed.
    if (model_.translation() && callbacks_.onCopy) callbacks_.onCopy(model_.translation()->translated);
  });
  quickCopy_->setObjectName("quickCopyButton");
  r->addWidget(quickTranslation_, 0, Qt::AlignTop);
  r->addWidget(quickIpa_, 0, Qt::AlignTop);
  r->addWidget(quickPlay_, 0, Qt::AlignTop);
  r->addStretch(1);
  r->addWidget(quickCopy_, 0, Qt::AlignTop);
  v->addWidget(quickTranslationRow_);

  quickSource_ = makeLabel("quickTranslationSource", popup_style::font(TextStyle::caption2), false, quick_);
  setTextColor(quickSource_, popup_style::secondary(palette()));
  v->addWidget(quickSource_);

  quickDefinition_ = makeLabel("quickDefinition", popup_style::font(TextStyle::callout), true, quick_);
  setTextColor(quickDefinition_, popup_style::secondary(palette()));
  v->addWidget(quickDefinition_);
  quickError_ = makeLabel("quickError", popup_style::font(TextStyle::callout), false, quick_);
  setTextColor(quickError_, popup_style::errorText());
  v->addWidget(quickError_);
  quickPlaceholder_ = makeLabel("quickPlaceholder", popup_style::font(TextStyle::title3), false, quick_);
  setTextColor(quickPlaceholder_, popup_style::tertiary(palette()));
  v->addWidget(quickPlaceholder_);
}

void PopupView::render() {
  state_ = PopupViewState::of(model_);
  // Every widget shown below would have its parent lay its children out again at once, for a state
  // only partly written: the layouts wait until all of it is in, and then lay it out once.
  const QList<QLayout*> layouts = findChildren<QLayout*>();
  for (QLayout* layout : layouts) layout->setEnabled(false);
  setFixedWidth(state_.width);
  selection_->setVisible(state_.selection.has_value());
  quick_->setVisible(state_.quickTranslate.has_value());
  if (state_.selection) renderSelection(*state_.selection);
  if (state_.quickTranslate) renderQuickTranslate(*state_.quickTranslate);
  for (QLayout* layout : layouts) layout->setEnabled(true);

  const bool wasQuick = shownMode_ == PopupMode::quickTranslate;
  const bool isQuick = state_.mode == PopupMode::quickTranslate;
  if (isQuick && !wasQuick) {
    // The layout has just come on screen: the user types at once.
    input_->setFocus(Qt::OtherFocusReason);
  } else if (isQuick && model_.focusToken() != shownFocusToken_) {
    // Reopened while already showing: move focus once the current update has finished.
    QTimer::singleShot(0, input_, [input = input_] { input->setFocus(Qt::OtherFocusReason); });
  }
  shownMode_ = state_.mode;
  shownFocusToken_ = model_.focusToken();
  // Nested layouts cache their children's heights per width; a changed text deep inside must reach
  // the card's height at once, because the panel is sized from sizeHint() right after a change.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w->layout()) w->layout()->invalidate();
    w->updateGeometry();
  }
  contentLayout_->invalidate();
  outer_->invalidate();
  updateGeometry();
  updateScrollBar();
  update();
}

void PopupView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateScrollBar();
}

void PopupView::updateScrollBar() {
  // A scroll bar only while the card is shorter than its content at the full inner width (the panel keeps
  // to its screen). Left to decide for itself, the scroll area keeps a bar that once showed (the card was
  // still at its loading line's height): it measures the content at the width the bar leaves, where the
  // text wraps to one more line, and that line would lie out of view in a card tall enough for all.
  const Qt::ScrollBarPolicy policy =
      height() >= sizeHint().height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
  if (scroll_->verticalScrollBarPolicy() != policy) scroll_->setVerticalScrollBarPolicy(policy);
}

void PopupView::renderSelection(const PopupViewState::SelectionLayout& s) {
  wordHeader_->setVisible(s.wordHeader.has_value());
  if (s.wordHeader) {
    word_->setText(qs(s.wordHeader->word));
    setShownText(ipa_, s.wordHeader->ipa);
    play_->setVisible(s.wordHeader->showsPlayButton);
    link_->setVisible(s.wordHeader->dictionaryUrl.has_value());
  }
  loadingRow_->setVisible(s.loadingText.has_value());
  if (s.loadingText) loadingText_->setText(qs(*s.loadingText));

  translation_->setFont(s.translationIsProminent ? prominentTranslationFont_ : translationFont_);
  setShownText(translation_, s.translation);
  setShownText(translationSource_, s.translationSource);

  refinedSection_->setVisible(s.variants.has_value());
  const std::vector<std::string> variants = s.variants.value_or(std::vector<std::string>{});
  if (!shownVariants_ || *shownVariants_ != variants) rebuildVariants(variants);

  setShownText(definition_, s.definition);
  setShownText(error_, s.error);
  setShownText(notice_, s.notice);
}

void PopupView::rebuildVariants(const std::vector<std::string>& variants) {
  // Rows go later, not now: a row's own click may be what changed the model.
  while (QLayoutItem* item = refinedLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) {
      auto* holder = new QWidget(refinedSection_);
      holder->setObjectName("variantDivider");
      auto* h = new QHBoxLayout(holder);
      h->setContentsMargins(8, 0, 8, 0);
      h->addWidget(new Hairline(1, holder));
      refinedLayout_->addWidget(holder);
      holder->show();
    }
    auto* row = new RefinedVariantRow(variants[i], callbacks_.onCopy, callbacks_.onReplace, refinedSection_);
    refinedLayout_->addWidget(row);
    // A child added to a shown parent appears only on a later turn of the event loop; the panel is
    // sized before that, so show it now for it to count.
    row->show();
  }
  shownVariants_ = variants;
}

std::vector<RefinedVariantRow*> PopupView::variantRows() const {
  std::vector<RefinedVariantRow*> rows;
  for (int i = 0; i < refinedLayout_->count(); ++i) {
    if (auto* row = dynamic_cast<RefinedVariantRow*>(refinedLayout_->itemAt(i)->widget()))
      rows.push_back(row);
  }
  return rows;
}

void PopupView::renderQuickTranslate(const PopupViewState::QuickTranslateLayout& q) {
  sourceLabel_->setText(qs(q.sourceLabel));
  if (input_->toPlainText().toStdString() != q.input) {
    syncingInput_ = true;
    input_->setPlainText(qs(q.input));
    syncingInput_ = false;
  }
  resizeInput();
  target_->setText(qs(q.targetName));
  target_->updateGeometry();
  quickSpinner_->setVisible(q.showsSpinner);

  using Kind = PopupViewState::QuickResult::Kind;
  const auto& result = q.result;
  quickTranslationRow_->setVisible(result.kind == Kind::translation);
  if (result.kind == Kind::translation) {
    quickTranslation_->setText(qs(result.text));
    setShownText(quickIpa_, result.ipa);
    quickPlay_->setVisible(result.showsPlayButton);
  }
  setShownText(quickSource_, result.kind == Kind::translation ? result.source : std::optional<std::string>{});
  setShownText(quickDefinition_,
               result.kind == Kind::translation ? result.definition : std::optional<std::string>{});
  setShownText(quickError_, result.kind == Kind::error ? std::optional(result.text) : std::nullopt);
  setShownText(quickPlaceholder_,
               result.kind == Kind::placeholder ? std::optional(result.text) : std::nullopt);
}

void PopupView::inputEdited() {
  resizeInput();
  if (syncingInput_) return;
  const std::string text = input_->toPlainText().toStdString();
  model_.setSourceText(text);
  if (callbacks_.onInput) callbacks_.onInput(text);
}

void PopupView::resizeInput() {
  const QFontMetricsF fm(input_->font());
  const double line = fm.lineSpacing();
  QTextDocument* doc = input_->document();
  doc->setTextWidth(state_.width - 2 * PopupViewState::kPadding);
  const double height = std::clamp(doc->size().height(), line, kMaxInputLines * line);
  const int fixed = static_cast<int>(std::ceil(height));
  if (input_->height() != fixed || input_->minimumHeight() != fixed) input_->setFixedHeight(fixed);
  input_->ensureCursorVisible();
}

QSize PopupView::sizeHint() const {
  const int width = state_.width;
  const int inner = width - 2 * PopupViewState::kPadding;
  const int content = contentLayout_->hasHeightForWidth() ? contentLayout_->totalHeightForWidth(inner)
                                                          : contentLayout_->totalSizeHint().height();
  return {width, content + 2 * PopupViewState::kPadding};
}

void PopupView::setTranslucent(bool translucent) {
  if (translucent_ == translucent) return;
  translucent_ = translucent;
  update();
}

namespace {

// The card as drawn whole: a rounded rectangle filled with the material, its outline a separator line.
void drawTranslucentCard(QPainter& painter, const QRectF& area, const QPalette& palette) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(popup_style::separator(palette), 1));
  painter.setBrush(popup_style::material(palette));
  painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

// The corner's square: the radius and the pixel of the outline around it.
constexpr int kCornerBlock = static_cast<int>(kCornerRadius) + 1;
// The tile: two corners and one pixel of straight edge between them, across and down.
constexpr int kCardTile = 2 * kCornerBlock + 1;

}  // namespace

void PopupView::paintEvent(QPaintEvent*) {
  // Solid fills of whole rectangles and copies of the tile: what the toolkit does at once on this
  // thread. A shape or a line along many rows is blended on its pool of threads, which a busy machine
  // may keep waiting for longer than the whole popup takes.
  QPainter painter(this);
  const int w = width();
  const int h = height();
  if (!translucent_) {
    QColor fill = popup_style::material(palette());
    fill.setAlpha(255);
    painter.fillRect(rect(), fill);
    // The separator line over the fill, as one opaque colour.
    const QColor line = popup_style::separator(palette());
    const float a = line.alphaF();
    const auto mix = [a](float over, float under) { return over * a + under * (1 - a); };
    const QColor outline = QColor::fromRgbF(mix(line.redF(), fill.redF()), mix(line.greenF(), fill.greenF()),
                                            mix(line.blueF(), fill.blueF()));
    painter.fillRect(QRect(0, 0, w, 1), outline);
    painter.fillRect(QRect(0, h - 1, w, 1), outline);
    painter.fillRect(QRect(0, 1, 1, h - 2), outline);
    painter.fillRect(QRect(w - 1, 1, 1, h - 2), outline);
    return;
  }
  if (w < kCardTile || h < kCardTile) return drawTranslucentCard(painter, QRectF(rect()), palette());

  const QColor window = palette().color(QPalette::Window);
  const QColor text = palette().color(QPalette::WindowText);
  if (cardTile_.isNull() || cardTileWindow_ != window || cardTileText_ != text) {
    cardTile_ = QImage(kCardTile, kCardTile, QImage::Format_ARGB32_Premultiplied);
    cardTile_.fill(Qt::transparent);
    QPainter tile(&cardTile_);
    drawTranslucentCard(tile, QRectF(0, 0, kCardTile, kCardTile), palette());
    cardTileWindow_ = window;
    cardTileText_ = text;
  }
  // The area is clear beneath: the pixels are set as they are in the tile.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  constexpr int c = kCornerBlock;
  constexpr int mid = kCornerBlock;  // the tile's row and column of straight edge
  constexpr int far = kCardTile - kCornerBlock;
  painter.drawImage(QPoint(0, 0), cardTile_, QRect(0, 0, c, c));
  painter.drawImage(QPoint(w - c, 0), cardTile_, QRect(far, 0, c, c));
  painter.drawImage(QPoint(0, h - c), cardTile_, QRect(0, far, c, c));
  painter.drawImage(QPoint(w - c, h - c), cardTile_, QRect(far, far, c, c));
  // Along an edge every row (or column) of pixels is one colour: the tile's pixel at its middle.
  for (int i = 0; i < c; ++i) {
    painter.fillRect(QRect(c, i, w - 2 * c, 1), cardTile_.pixelColor(mid, i));
    painter.fillRect(QRect(c, h - c + i, w - 2 * c, 1), cardTile_.pixelColor(mid, far + i));
    painter.fillRect(QRect(i, c, 1, h - 2 * c), cardTile_.pixelColor(i, mid));
    painter.fillRect(QRect(w - c + i, c, 1, h - 2 * c), cardTile_.pixelColor(far + i, mid));
  }
  painter.fillRect(QRect(c, c, w - 2 * c, h - 2 * c), cardTile_.pixelColor(mid, mid));
}

}  // namespace quorvelle
