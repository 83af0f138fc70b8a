// Dialog 102: layout, the ratio and quality displays, tab changes, file choice, and the
// compress and decompress paths for image files and for raw data.
#include "sample/sample_dlg.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/file_io.h"
#include "base/limits.h"
#include "sample/dialog_units.h"
#include "sample/raw_image_dlg.h"
#include "sample/resource_dialog.h"

namespace vexlor::sample {
namespace {

// mode_ starts at -1 and becomes one of these only in onInitDialog.
constexpr int kRatioMode = 0, kQualityMode = 1;
// The spin position is ten times the ratio: 10 is 1.0 (shown as the lossless text), 35 is 3.5, and
// 2000 is 200.0.
constexpr int kSpinLower = 10, kSpinUpper = 2000;  // tenths of a ratio
// At 10 the slider shows the lossless text, and 1 to 9 show as numbers.
constexpr int kSliderLower = 1, kSliderUpper = 10;
// A stream can be longer than its image (small or noisy images), so the raw path's stream
// buffer has room beyond the image's size.
constexpr uint64_t kStreamSlack = uint64_t{1} << 20;

// The ratio edit also holds these texts, and ratioFromEdit compares against them to return 1.0.
const QString kLossless = QStringLiteral("无损压缩");
const QString kLossy = QStringLiteral("有损压缩");

// Paths cross to the control as the file system's narrow names.
std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A zero-filled buffer from calloc, freed when it goes.
class RawBuffer {
 public:
  // A zero size, or one that doesn't fit size_t, skips calloc and gives a null buffer. A failed
  // calloc also leaves size 0, so span() is empty whenever the buffer tests false.
  explicit RawBuffer(uint64_t size)
      : data_(size > 0 && size <= SIZE_MAX ? static_cast<uint8_t*>(std::calloc(size_t(size), 1)) : nullptr),
        size_(data_ ? size_t(size) : 0) {}
  explicit operator bool() const { return data_ != nullptr; }
  std::span<uint8_t> span() const { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // The deleter frees with free, matching calloc.
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_;
};

// Bytes of a raw image: rows padded to a multiple of 4 pixels. False for sizes that describe
// no image or more than an image may take.
bool rawImageSize(const CRawImageDlg& params, uint64_t* size) {
  if (params.imgWidth() <= 0 || params.imgHeight() <= 0 || params.bands() <= 0) return false;
  // The width is rounded up to a multiple of 4: width 10 gives 12 pixels per row, and with height
  // 5 and 3 bands the size is 3×5×12 = 180 bytes.
  const uint64_t rowPixels = (uint64_t(params.imgWidth()) + 3) / 4 * 4;
  // The product is formed only after the limits accept the padded dimensions.
  if (!kDefaultLimits.fits(rowPixels, uint64_t(params.imgHeight()), uint64_t(params.bands()))) return false;
  *size = uint64_t(params.bands()) * uint64_t(params.imgHeight()) * rowPixels;
  return true;
}

// Fills out from the start of the file; false when it cannot be opened or is shorter.
bool readFilePrefix(const std::string& path, std::span<uint8_t> out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  // One fread: a longer file is fine and only its first out.size() bytes are read, while a shorter
  // one fails.
  const size_t got = std::fread(out.data(), 1, out.size(), file);
  std::fclose(file);
  return got == out.size();
}

// Tabs padded as the template's tab control pads them, so that all six fit its width.
class TabBarStyle final : public QProxyStyle {
 public:
  explicit TabBarStyle(int horizontalSpace) : horizontalSpace_(horizontalSpace) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    // Only the horizontal tab padding is replaced; every other metric comes from the base style.
    if (metric == PM_TabBarTabHSpace) return horizontalSpace_;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

 private:
  int horizontalSpace_;
};

// Resource 128: a blue tile with a white ellipse, after the control's own drawing.
QIcon sampleIcon() {
  QIcon icon;
  // QIcon keeps both sizes and picks the closest one for each use.
  for (int side : {16, 32}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2F, 0x5F, 0xBF));
    // The corner radius is a sixth of the side, about 2.7 px at 16.
    painter.drawRoundedRect(QRectF(0, 0, side, side), side / 6.0, side / 6.0);
    painter.setPen(QPen(Qt::black, side / 16.0));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(side * 0.15, side * 0.25, side * 0.7, side * 0.5));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QStringList qtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  // Entries are taken in pairs, and the empty element after the final '|' has no partner, so it is
  // skipped. "原文件(*.bmp)|*.bmp|" splits into three elements and yields one filter, and ';' between
  // patterns becomes a space.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    if (description.isEmpty()) continue;
    // Qt takes the patterns from the parentheses that end a filter.
    filters << (description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))
                    ? description
                    : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
  }
  return filters;
}

CSampleDlg::CSampleDlg(CVexlor& control, Reporter& reporter, QWidget* parent)
    : QDialog(parent), control_(control), reporter_(reporter), icon_(sampleIcon()) {
  setWindowTitle(QStringLiteral("Vexlor_Sample"));
  // The dialog size and every place() call convert from this one font's dialog units.
  const QFont font = templateFont(QStringLiteral("宋体"), 9);
  setFont(font);
  const DialogUnits du(font);
  setFixedSize(du.size(298, 159));

  // Only ids above 0 name the widget, so dlgItem finds it; labels passed 0 stay unnamed.
  const auto place = [&](QWidget* w, int id, int x, int y, int width, int height) {
    if (id > 0) w->setObjectName(QString::number(id));
    w->setGeometry(du.rect(x, y, width, height));
  };
  const auto label = [&](const QString& text, int id, int x, int y, int width, int height) {
    auto* l = new QLabel(text, this);
    place(l, id, x, y, width, height);
    return l;
  };
  const auto button = [&](const QString& text, int id, int x, int y, int width, int height) {
    auto* b = new QPushButton(text, this);
    // With auto-default off, a focused push button never takes Enter, so Enter goes only to the OK
    // button set as default below.
    b->setAutoDefault(false);
    place(b, id, x, y, width, height);
    return b;
  };
  const auto edit = [&](int id, int x, int y, int width, int height) {
    auto* e = new QLineEdit(this);
    place(e, id, x, y, width, height);
    return e;
  };

  // The tab control comes first so that the controls placed on its pages stay above it.
  tab_ = new QTabWidget(this);
  tab_->setUsesScrollButtons(true);
  tab_->tabBar()->setExpanding(false);
  // Tab padding is 8 horizontal dialog units in pixels. The style is parented to the tab bar so
  // that it is deleted with it.
  auto* tabStyle = new TabBarStyle(du.x(8));
  tabStyle->setParent(tab_->tabBar());
  tab_->tabBar()->setStyle(tabStyle);
  place(tab_, idc::kTab, 7, 7, 284, 126);
  // These controls are siblings of tab_, not children of its pages, so they stay visible on every
  // tab; a tab change only resets their values.
  ratioButton_ = new QRadioButton(QStringLiteral("倍率"), this);
  place(ratioButton_, idc::kRatio, 21, 33, 32, 10);
  qualityButton_ = new QRadioButton(QStringLiteral("质量"), this);
  place(qualityButton_, idc::kQuality, 21, 47, 32, 10);
  ratioEdit_ = edit(idc::kRatioEdit, 63, 31, 45, 12);
  // Read-only, so the ratio changes only through spin_, whose position onRatioPosition writes here
  // as text.
  ratioEdit_->setReadOnly(true);
  spin_ = new UpDown(this);
  place(spin_, idc::kSpin, 109, 31, 11, 12);
  slider_ = new QSlider(Qt::Horizontal, this);
  place(slider_, idc::kSlider, 63, 47, 91, 10);
  qualityText_ = label(QStringLiteral("result"), idc::kQualityText, 158, 48, 38, 8);
  label(QStringLiteral("原文件"), 0, 21, 74, 25, 8);
  srcEdit_ = edit(idc::kSrcFile, 59, 71, 126, 12);
  QPushButton* srcBrowse = button(QStringLiteral("…"), idc::kSrcBrowse, 190, 71, 20, 12);
  label(QStringLiteral("压缩文件"), 0, 21, 93, 33, 8);
  cmpEdit_ = edit(idc::kCmpFile, 59, 90, 126, 12);
  QPushButton* cmpBrowse = button(QStringLiteral("…"), idc::kCmpBrowse, 190, 90, 20, 12);
  label(QStringLiteral("解压文件"), 0, 21, 112, 33, 8);
  dstEdit_ = edit(idc::kDstFile, 59, 109, 126, 12);
  QPushButton* dstBrowse = button(QStringLiteral("…"), idc::kDstBrowse, 190, 109, 20, 12);
  QPushButton* compress = button(QStringLiteral("压缩"), idc::kCompress, 231, 90, 38, 12);
  QPushButton* decompress = button(QStringLiteral("解压"), idc::kDecompress, 231, 109, 38, 12);
  // The site is placed at its template position, but onInitDialog hides it; showControlWindow
  // shows the control in its own window.
  site_ = new ControlSite(control_.oleObject(), this);
  place(site_, idc::kControl, 7, 141, 15, 12);
  QPushButton* help = button(QStringLiteral("说明"), idc::kHelp, 179, 139, 50, 14);
  QPushButton* ok = button(QStringLiteral("退出"), idc::kOk, 241, 139, 50, 14);
  ok->setDefault(true);

  connect(ratioButton_, &QRadioButton::clicked, this, &CSampleDlg::onRatioMode);
  connect(qualityButton_, &QRadioButton::clicked, this, &CSampleDlg::onQualityMode);
  connect(spin_, &UpDown::positionChanged, this, &CSampleDlg::onRatioPosition);
  connect(slider_, &QSlider::valueChanged, this, &CSampleDlg::onQualityPosition);
  connect(srcBrowse, &QPushButton::clicked, this, [this] {
    // currentTab_ is read at click time, so the extension and filter follow the tab shown then.
    chooseFile(srcEdit_, false, kTabPages[currentTab_].extension, QString::fromUtf8(kTabPages[currentTab_].filter));
  });
  connect(cmpBrowse, &QPushButton::clicked, this,
          [this] { chooseFile(cmpEdit_, true, kCompressedExtension, QString::fromUtf8(kCompressedFilter)); });
  connect(dstBrowse, &QPushButton::clicked, this, [this] {
    chooseFile(dstEdit_, true, kTabPages[currentTab_].extension, QString::fromUtf8(kTabPages[currentTab_].filter));
  });
  connect(compress, &QPushButton::clicked, this, &CSampleDlg::onCompress);
  connect(decompress, &QPushButton::clicked, this, &CSampleDlg::onDecompress);
  connect(help, &QPushButton::clicked, this, &CSampleDlg::onHelp);
  connect(ok, &QPushButton::clicked, this, &CSampleDlg::accept);

  // The destructor clears this again, so the control keeps the reporter only while the dialog
  // exists.
  control_.setReporter(&reporter_);
  onInitDialog();
}

CSampleDlg::~CSampleDlg() { control_.setReporter(nullptr); }

void CSampleDlg::onInitDialog() {
  setWindowIcon(icon_);
  {
    const QSignalBlocker blockTab(tab_);
    for (const TabPage& page : kTabPages) tab_->addTab(new QWidget, QString::fromUtf8(page.text));
    tab_->setCurrentIndex(0);
  }
  spin_->setRange(kSpinLower, kSpinUpper);
  // setPosition sends no signal, so the edit's text is set directly on the next line.
  spin_->setPosition(kSpinLower);
  ratioEdit_->setText(kLossless);
  {
    // Blocking keeps the slider's changes from reaching onQualityPosition; the text is set
    // explicitly below.
    const QSignalBlocker blockSlider(slider_);
    slider_->setRange(kSliderLower, kSliderUpper);
    slider_->setValue(kSliderUpper);
  }
  qualityText_->setText(kLossless);
  currentTab_ = 0;
  mode_ = kRatioMode;
  // setChecked from code emits no clicked, so onRatioMode doesn't run and the enabled states are
  // set here by hand.
  ratioButton_->setChecked(true);
  slider_->setEnabled(false);
  qualityText_->setEnabled(false);
  // Connected only after the tabs exist and currentTab_ is 0, so filling the tab widget calls no
  // onTabChange.
  connect(tab_, &QTabWidget::currentChanged, this, &CSampleDlg::onTabChange);
  site_->hide();
}

QWidget* CSampleDlg::dlgItem(int id) const {
  // Only direct children are searched, so kControl finds site_ and never the site inside
  // controlWindow_, which has the same name.
  return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

QString CSampleDlg::helpFilePath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/Vexlor_Sample.txt"); }

void CSampleDlg::onRatioMode() {
  mode_ = kRatioMode;
  ratioEdit_->setEnabled(true);
  spin_->setEnabled(true);
  slider_->setEnabled(false);
  qualityText_->setEnabled(false);
}

void CSampleDlg::onQualityMode() {
  mode_ = kQualityMode;
  ratioEdit_->setEnabled(false);
  spin_->setEnabled(false);
  slider_->setEnabled(true);
  qualityText_->setEnabled(true);
}

// On tab 2 the lossless end of both controls reads "有损压缩"; every other tab shows "无损压缩".
QString CSampleDlg::losslessText() const { return currentTab_ == kJpegTab ? kLossy : kLossless; }

void CSampleDlg::onRatioPosition(int position) {
  // "%4.1f" pads to width 4: position 35 shows " 3.5", and 1000 shows "100.0".
  ratioEdit_->setText(position == kSpinLower ? losslessText() : QString::asprintf("%4.1f", position * 0.1));
}

void CSampleDlg::onQualityPosition(int position) {
  qualityText_->setText(position == kSliderUpper ? losslessText() : QString::asprintf("%d", position));
}

void CSampleDlg::onTabChange(int index) {
  // Index -1 comes from an empty tab widget, and the current index needs no reset, so both are
  // ignored.
  if (index == currentTab_ || index < 0) return;
  currentTab_ = index;
  // Neither control signals here, since setPosition is silent and the slider is blocked, so both
  // texts are rewritten below for the new tab.
  spin_->setPosition(kSpinLower);
  {
    const QSignalBlocker blockSlider(slider_);
    slider_->setValue(kSliderUpper);
  }
  ratioEdit_->setText(losslessText());
  qualityText_->setText(losslessText());
  // The file names are cleared because the extension and filter depend on the tab.
  srcEdit_->clear();
  cmpEdit_->clear();
  dstEdit_->clear();
}

void CSampleDlg::chooseFile(QLineEdit* target, bool save, const QString& extension, const QString& filter) {
  QFileDialog dialog(this);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving allows a new name, while opening needs an existing file; the default suffix is added
  // when none is typed.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(extension);
  dialog.setNameFilters(qtNameFilters(filter));
  // Cancelling clears the edit instead of keeping the earlier name.
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    target->setText(dialog.selectedFiles().first());
  else
    target->clear();
}

float CSampleDlg::ratioFromEdit() const {
  const QString text = ratioEdit_->text();
  // Either lossless text means 1.0; otherwise " 3.5" trims to 3.5, and text that isn't a number
  // gives 0.
  if (text == kLossless || text == kLossy) return 1.0f;
  return text.trimmed().toFloat();
}

void CSampleDlg::message(const QString& text) { reporter_.messageBox(text.toStdString(), ""); }

void CSampleDlg::onCompress() {
  const QString source = srcEdit_->text(), compressed = cmpEdit_->text();
  if (source.isEmpty()) return message(QStringLiteral("请输入原文件名"));
  if (compressed.isEmpty()) return message(QStringLiteral("请输入压缩文件名"));
  // The raw tab takes the in-memory path, which also asks for the image's dimensions.
  if (currentTab_ == kRawTab) return compressRaw(source, compressed);
  int32_t result;
  if (mode_ == kQualityMode) {
    // The value is stored before the call, so lastQuality() and lastRatio() report the last
    // attempt even when it fails.
    lastQuality_ = float(slider_->value());
    result = control_.ImgCompressByQuality(nativePath(source), nativePath(compressed), lastQuality_);
  } else {
    lastRatio_ = ratioFromEdit();
    result = control_.ImgCompressByRatio(nativePath(source), nativePath(compressed), lastRatio_);
  }
  // The image methods return 1 on success; any other value shows "error".
  if (result != 1) message(QStringLiteral("error"));
}

void CSampleDlg::onDecompress() {
  const QString compressed = cmpEdit_->text(), destination = dstEdit_->text();
  if (compressed.isEmpty()) return message(QStringLiteral("请输入压缩文件名"));
  if (destination.isEmpty()) return message(QStringLiteral("请输入解压文件名"));
  if (currentTab_ == kRawTab) return decompressRaw(compressed, destination);
  if (control_.ImgDeCompress(nativePath(compressed), nativePath(destination)) != 1) message(QStringLiteral("error"));
}

void CSampleDlg::compressRaw(const QString& source, const QString& compressed) {
  CRawImageDlg params(reporter_, this);
  // Dimensions are asked on each compression, and cancelling reports that nothing was compressed.
  if (params.exec() != QDialog::Accepted) return message(QStringLiteral("未压缩"));
  uint64_t size = 0;
  // Dimensions that describe no image or exceed the limits get the same allocation message.
  if (!rawImageSize(params, &size)) return message(QStringLiteral("分配内存出错"));
  const RawBuffer image(size);
  if (!image) return message(QStringLiteral("分配内存出错"));
  // The source must hold at least size bytes, laid out in padded rows as rawImageSize counts them;
  // any bytes past that are ignored.
  if (!readFilePrefix(nativePath(source), image.span())) return message(QStringLiteral("读文件出错：") + source);
  // The stream buffer is twice the image plus 1 MiB; a 180-byte image gets 360 + 1048576 bytes.
  const RawBuffer stream(size * 2 + kStreamSlack);
  if (!stream) return message(QStringLiteral("分配内存出错"));

  int32_t length;
  if (mode_ == kQualityMode) {
    lastQuality_ = float(slider_->value());
    length = control_.MemCompressByQuality(image.span(), params.imgHeight(), params.imgWidth(), params.bands(),
                                           stream.span(), lastQuality_);
  } else {
    lastRatio_ = ratioFromEdit();
    length = control_.MemCompressByRatio(image.span(), params.imgHeight(), params.imgWidth(), params.bands(),
                                         stream.span(), lastRatio_);
  }
  // Only a positive length that fits the buffer is accepted, and only that many bytes are written.
  if (length <= 0 || size_t(length) > stream.span().size()) return message(QStringLiteral("内存压缩出错"));
  if (!writeFileAtomically(nativePath(compressed), stream.span().first(size_t(length))).ok())
    message(QStringLiteral("写文件出错：") + compressed);
}

void CSampleDlg::decompressRaw(const QString& compressed, const QString& destination) {
  CRawImageDlg params(reporter_, this);
  if (params.exec() != QDialog::Accepted) return message(QStringLiteral("未解压"));
  // The dimensions entered must match those used for compression, since they size the output
  // buffer.
  std::vector<uint8_t> stream;
  if (!readWholeFile(nativePath(compressed), &stream).ok()) return message(QStringLiteral("读文件出错：") + compressed);
  uint64_t size = 0;
  if (!rawImageSize(params, &size)) return message(QStringLiteral("分配内存出错"));
  const RawBuffer image(size);
  if (!image) return message(QStringLiteral("分配内存出错"));
  // The whole padded image buffer is written as the decompressed file.
  if (!control_.MemDeCompress(stream, image.span(), params.imgHeight(), params.imgWidth()))
    return message(QStringLiteral("内存解压出错"));
  if (!writeFileAtomically(nativePath(destination), image.span()).ok())
    message(QStringLiteral("写文件出错：") + destination);
}

void CSampleDlg::onHelp() {
  const QString path = helpFilePath();
  // A missing file and a failed open show the same message.
  if (!QFileInfo::exists(path) || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    message(QStringLiteral("无法打开说明文件：") + path);
}

QDialog* CSampleDlg::showControlWindow() {
  // The window is built once. It is parented to this dialog, so closing it only hides it and later
  // calls show the same window. If it is destroyed, the QPointer becomes null and the next call
  // builds a new one.
  if (!controlWindow_) {
    controlWindow_ = new QDialog(this);
    controlWindow_->setWindowTitle(QStringLiteral("Vexlor Control"));
    auto* layout = new QVBoxLayout(controlWindow_);
    auto* site = new ControlSite(control_.oleObject(), controlWindow_);
    site->setObjectName(QString::number(idc::kControl));
    const QSize extent = site->extentInPixels();
    // An empty extent falls back to 100×50.
    site->setMinimumSize(extent.isEmpty() ? QSize(100, 50) : extent);
    layout->addWidget(site);
  }
  controlWindow_->show();
  controlWindow_->raise();
  return controlWindow_;
}

void CSampleDlg::showPropertyPage() {
  std::string why;
  const ole::Ref<ole::PropertyPageObject> page = control_.createPropertyPage(&why);
  // Both the page and the OLE object are needed; why holds createPropertyPage's explanation.
  if (!page || !control_.oleObject())
    return message(QStringLiteral("无法打开控件属性页：") + QString::fromStdString(why));
  // The frame is modal, so page keeps its reference until the frame closes.
  showPropertyFrame(*page.get(), control_.oleObject()->resources(), QStringLiteral("Vexlor Control 属性"), this);
}

void CSampleDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // The actions are connected with this as context, so they end with the dialog; exec shows the
  // menu modally at the pointer.
  menu.addAction(QStringLiteral("关于 Vexlor 控件(&A)…"), this, [this] { control_.AboutBox(); });
  menu.addAction(QStringLiteral("控件属性(&P)…"), this, &CSampleDlg::showPropertyPage);
  menu.addAction(QStringLiteral("显示控件(&C)…"), this, &CSampleDlg::showControlWindow);
  menu.exec(event->globalPos());
}

}  // namespace vexlor::sample
