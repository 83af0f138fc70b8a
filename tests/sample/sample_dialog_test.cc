// The sample's dialog driven as a user drives it: its displays, tab changes, file buttons,
// messages and raw-data paths against a stand-in control that records what it is sent, and
// whole compress/decompress runs through the real control created from a private registry.
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "base/report.h"
#include "control/platform/activation.h"
#include "control/vexlor_ids.h"
#include "sample/dialog_units.h"
#include "sample/qt_reporter.h"
#include "sample/raw_image_dlg.h"
#include "sample/sample_app.h"
#include "sample/sample_dlg.h"
#include "sample/up_down.h"
#include "sample/vexlor_control.h"
#include "tests/support/test_data.h"

namespace vexlor::sample {
namespace {

// A control that records every call and answers as told: memory methods fill their output
// with a known pattern.
class RecordingControl final : public ole::Dispatch {
 public:
  // One recorded `invoke`. `args` keeps every argument. Among byte arguments, a writable one sets
  // `outputSize` and a read-only one is copied into `input`.
  struct Call {
    ole::DispId id;
    std::vector<ole::Variant> args;
    std::vector<uint8_t> input;  // the bytes of the first buffer argument, as they were sent
    size_t outputSize = 0;       // the size of the buffer the method may write
  };

  // Only the unknown and dispatch interfaces are answered. A successful query adds a reference, as
  // the caller will release it.
  ole::HResult queryInterface(const ole::Guid& iid, void** out) override {
    if (iid != ole::Unknown::kIid && iid != ole::Dispatch::kIid) {
      *out = nullptr;
      return ole::kNoInterface;
    }
    addRef();
    *out = static_cast<ole::Dispatch*>(this);
    return ole::kOk;
  }
  uint32_t addRef() override { return ++references_; }
  // The object deletes itself when the count reaches zero and returns the count it had after the
  // decrement.
  uint32_t release() override {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Names never resolve, so the dialog must call methods by dispatch id. That is what the recorded
  // `id` is compared against.
  ole::HResult getIdOfName(std::string_view, ole::DispId*) override { return ole::kUnknownName; }
  const ole::InterfaceDesc* typeInfo() override { return nullptr; }
  const ole::TypeLibraryDesc* typeLibrary() override { return nullptr; }

  // Records the call, then answers with `fileResult` as an int32, except for the three memory
  // methods.
  ole::HResult invoke(ole::DispId id, std::span<const ole::Variant> args, ole::Variant* result, uint32_t*) override {
    Call call{id, {args.begin(), args.end()}, {}, 0};
    for (const ole::Variant& a : args) {
      if (const auto bytes = a.toBytes()) {
        if (bytes->writable) call.outputSize = bytes->size;
        else call.input.assign(bytes->data, bytes->data + bytes->size);
      }
    }
    calls.push_back(call);
    ole::Variant answer = ole::Variant::int32(fileResult);
    // The memory methods write into their output buffer: argument 1 for decompression, argument 4
    // for compression. Decompression fills the whole buffer and answers `decompressResult`.
    // Compression fills at most `compressLength` bytes and answers that length. For example, with
    // a 48-byte buffer and length 10, it writes 10 pattern bytes and returns 10.
    if (id == dispid::kMemDeCompress || id == dispid::kMemCompressByQuality || id == dispid::kMemCompressByRatio) {
      const auto out = args[id == dispid::kMemDeCompress ? 1 : 4].toBytes()->mutableView();
      const size_t n = id == dispid::kMemDeCompress ? out.size() : std::min(out.size(), size_t(compressLength));
      for (size_t i = 0; i < n; ++i) out[i] = pattern(i);
      answer = id == dispid::kMemDeCompress ? ole::Variant::boolean(decompressResult)
                                            : ole::Variant::int32(compressLength);
    }
    if (result) *result = answer;
    return ole::kOk;
  }

  // The expected content of a filled output: byte `i` is `i*7+1` truncated to 8 bits. Index 0
  // gives 1, 1 gives 8, and 37 gives 260, which wraps to 4.
  static uint8_t pattern(size_t i) { return uint8_t(i * 7 + 1); }

  std::vector<Call> calls;
  // A file method's answer; the dialog reports 0 and -1 as errors.
  int32_t fileResult = 1;
  // Sets both the bytes written and the value returned by memory compression. At 0, compression
  // fails.
  int32_t compressLength = 10;
  bool decompressResult = true;

 private:
  // A private destructor keeps the object on the heap and lets only `release` destroy it.
  ~RecordingControl() = default;
  // Starts at 1 for the creator's reference, which `Harness::withRecorder` hands to the control by
  // adopting it.
  uint32_t references_ = 1;
};

// Acts on the next modal window (file dialog, dialog 130, a box) from inside its event loop.
// The action must close the window; checks belong after the call that opened it.
class ModalDriver {
 public:
  // Polls every 5 ms for a visible modal window. The timer fires inside the modal's own event
  // loop, so it runs while the opening call is still blocked.
  explicit ModalDriver(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      // The timer stops before the action runs, so the action is taken at most once, even if it
      // opens another event loop.
      timer_.stop();
      acted_ = true;
      act_(modal);
    });
    timer_.start();
  }
  bool acted() const { return acted_; }

 private:
  std::function<void(QWidget*)> act_;
  QTimer timer_;
  bool acted_ = false;
};

// Fills dialog 130 and presses OK, or closes it without OK when cancel.
std::function<void(QWidget*)> rawParams(int width, int height, int bands, bool cancel = false) {
  return [=](QWidget* w) {
    auto* dlg = dynamic_cast<CRawImageDlg*>(w);
    if (!dlg || cancel) return w->close(), void();
    static_cast<QLineEdit*>(dlg->dlgItem(1025))->setText(QString::number(width));
    static_cast<QLineEdit*>(dlg->dlgItem(1026))->setText(QString::number(height));
    static_cast<QLineEdit*>(dlg->dlgItem(1028))->setText(QString::number(bands));
    static_cast<QPushButton*>(dlg->dlgItem(1))->click();
  };
}

std::vector<uint8_t> fileBytes(const QString& path) { return test::readFile(path.toStdString()); }

// On an open failure, `QVERIFY` records the failure and returns from this helper only. The calling
// test then goes on and fails at its own checks.
void writeBytes(const QString& path, const std::vector<uint8_t>& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// A dialog with its reporter and control, stand-in or real.
struct Harness {
  CaptureReporter reporter;
  RecordingControl* recorder = nullptr;  // owned through control when it is the stand-in
  // The control is declared before the dialog, so the dialog, which holds a reference to the
  // control, is destroyed first.
  std::unique_ptr<CVexlor> control;
  std::unique_ptr<CSampleDlg> dlg;

  // `adopt` takes the recorder's initial reference, so destroying the control frees it. `recorder`
  // stays usable for as long as `control` lives.
  static std::unique_ptr<Harness> withRecorder() {
    auto h = std::make_unique<Harness>();
    h->recorder = new RecordingControl;
    h->control = std::make_unique<CVexlor>(ole::Ref<ole::Dispatch>::adopt(h->recorder));
    h->dlg = std::make_unique<CSampleDlg>(*h->control, h->reporter);
    h->dlg->show();
    return h;
  }
  // Uses the store at the default path, after `initTestCase` has set `VEXLOR_REGISTRY` and
  // registered the module. It returns `nullptr` when the path or the control cannot be had, which
  // each caller checks with `QVERIFY(h)`.
  static std::unique_ptr<Harness> withRealControl() {
    auto h = std::make_unique<Harness>();
    h->control = std::make_unique<CVexlor>();
    std::string storePath, why;
    if (!ole::RegistryStore::defaultPath(&storePath).ok()) return nullptr;
    if (ole::failed(h->control->create(ole::RegistryStore(storePath), &why))) {
      qWarning("cannot create the control: %s", why.c_str());
      return nullptr;
    }
    h->dlg = std::make_unique<CSampleDlg>(*h->control, h->reporter);
    h->dlg->show();
    return h;
  }

  template <class T = QWidget>
  T* item(int id) const {
    return static_cast<T*>(dlg->dlgItem(id));
  }
  // The shown text of an edit, or otherwise of a label, whichever the id names.
  QString text(int id) const {
    if (auto* e = qobject_cast<QLineEdit*>(dlg->dlgItem(id))) return e->text();
    return static_cast<QLabel*>(dlg->dlgItem(id))->text();
  }
  void setNames(const QString& source, const QString& compressed, const QString& destination) {
    item<QLineEdit>(idc::kSrcFile)->setText(source);
    item<QLineEdit>(idc::kCmpFile)->setText(compressed);
    item<QLineEdit>(idc::kDstFile)->setText(destination);
  }
  void selectTab(int index) { item<QTabWidget>(idc::kTab)->setCurrentIndex(index); }
  void click(int id) { item<QAbstractButton>(id)->click(); }
  // Only the texts of the boxes the capture reporter collected, in the order they were shown.
  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    for (const auto& b : reporter.boxes) texts.push_back(b.text);
    return texts;
  }
};

}  // namespace

// Each test builds its own harness. The temporary directory and the registry set up in
// `initTestCase` are shared by the whole run.
class SampleDialogTest : public QObject {
  Q_OBJECT

 public slots:
  // The desktop's handler for file URLs while the help test runs.
  void openUrl(const QUrl& url) { openedUrls_ << url; }

 private slots:
  void initTestCase();

  void startsInRatioModeWithLosslessTexts();
  void radioButtonsSwitchBetweenRatioAndQuality();
  void ratioIsShownAndSent_data();
  void ratioIsShownAndSent();
  void qualityIsShownAndSent_data();
  void qualityIsShownAndSent();
  void tabChangeResetsAndClears();
  void emptyNamesAreReported_data();
  void emptyNamesAreReported();
  void fileMethodFailureSaysError();

  void fileButtonsAskWithTheTabsExtensionAndFilter_data();
  void fileButtonsAskWithTheTabsExtensionAndFilter();
  void cancelledFileChoiceClearsTheName();

  void rawImageIsReadAndWrittenAs48Bytes();
  void rawParametersMustBeWholeNumbers();
  void rawPathFailuresAreReportedAndWriteNothing_data();
  void rawPathFailuresAreReportedAndWriteNothing();

  void bmpRoundTripThroughTheRealControl();
  void ratioCompressionThroughTheRealControl();
  void rawRoundTripThroughTheRealControl();
  void controlDialogsAreShownAsLaidOut();
  void controlWindowShowsTheControlsDrawing();
  void helpOpensTheTextBesideTheProgram();
  void unregisteredControlSaysHowToRegister();
  void screenshotHasReadableChinese();

 private:
  QString temp(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
  QList<QUrl> openedUrls_;
};

// Runs once before any test. The variable is set before the module loads, so its registration goes
// into the temporary directory.
void SampleDialogTest::initTestCase() {
  QVERIFY(dir_.isValid());
  // The module registers itself into a private store, as `vexlor register` does.
  qputenv("VEXLOR_REGISTRY", temp("registry.txt").toUtf8());
  ole::LoadedModule module;
  std::string why;
  QCOMPARE(ole::LoadedModule::load(VEXLOR_MODULE_PATH, &module, &why), ole::kOk);
  QCOMPARE(module.registerServer(), ole::kOk);
}

// Checks the opening state. The spin position is ten times the ratio, so 10 to 2000 means ratios
// 1.0 to 200.0. The slider holds quality 1 to 10, and both start at the value shown as lossless.
void SampleDialogTest::startsInRatioModeWithLosslessTexts() {
  auto h = Harness::withRecorder();
  QCOMPARE(h->dlg->windowTitle(), QStringLiteral("Vexlor_Sample"));
  QCOMPARE(h->dlg->mode(), 0);
  QCOMPARE(h->dlg->currentTab(), 0);
  QVERIFY(h->item<QRadioButton>(idc::kRatio)->isChecked());
  QCOMPARE(h->text(idc::kRatioEdit), QStringLiteral("无损压缩"));
  QCOMPARE(h->text(idc::kQualityText), QStringLiteral("无损压缩"));
  QVERIFY(h->item(idc::kRatioEdit)->isEnabled() && h->item(idc::kSpin)->isEnabled());
  QVERIFY(!h->item(idc::kSlider)->isEnabled() && !h->item(idc::kQualityText)->isEnabled());
  auto* spin = h->item<UpDown>(idc::kSpin);
  QCOMPARE(spin->lower(), 10);
  QCOMPARE(spin->upper(), 2000);
  QCOMPARE(spin->position(), 10);
  auto* slider = h->item<QSlider>(idc::kSlider);
  QCOMPARE(slider->minimum(), 1);
  QCOMPARE(slider->maximum(), 10);
  QCOMPARE(slider->value(), 10);
  QVERIFY(h->item(idc::kControl)->isHidden());

  const QStringList tabs{"文件BMP", "文件GIF", "文件JPG", "文件PCX(8BIT)", "文件TIF/TIFF", "内存压解RAW"};
  auto* tab = h->item<QTabWidget>(idc::kTab);
  QCOMPARE(tab->count(), tabs.size());
  for (int i = 0; i < tabs.size(); ++i) QCOMPARE(tab->tabText(i), tabs[i]);

  // Geometry follows the template through one consistent dialog-unit conversion.
  const DialogUnits du(h->dlg->font());
  // Sizes and rectangles are in dialog units, converted with the dialog's own font. A font change
  // therefore moves all of them together.
  QCOMPARE(h->dlg->size(), du.size(298, 159));
  QCOMPARE(h->item(idc::kTab)->geometry(), du.rect(7, 7, 284, 126));
  QCOMPARE(h->item(idc::kSpin)->geometry(), du.rect(109, 31, 11, 12));
  QCOMPARE(h->item(idc::kOk)->geometry(), du.rect(241, 139, 50, 14));
}

void SampleDialogTest::radioButtonsSwitchBetweenRatioAndQuality() {
  auto h = Harness::withRecorder();
  h->click(idc::kQuality);
  QCOMPARE(h->dlg->mode(), 1);
  QVERIFY(!h->item(idc::kRatioEdit)->isEnabled() && !h->item(idc::kSpin)->isEnabled());
  QVERIFY(h->item(idc::kSlider)->isEnabled() && h->item(idc::kQualityText)->isEnabled());
  h->click(idc::kRatio);
  QCOMPARE(h->dlg->mode(), 0);
  QVERIFY(h->item(idc::kRatioEdit)->isEnabled() && h->item(idc::kSpin)->isEnabled());
  QVERIFY(!h->item(idc::kSlider)->isEnabled() && !h->item(idc::kQualityText)->isEnabled());
}

// Position divided by 10 is the ratio sent. The text is padded to four characters, so 35 shows "
// 3.5" and 2000 shows "200.0". At position 10 the text is lossless on most tabs and lossy on the
// JPEG tab, while 1.0 is sent either way.
void SampleDialogTest::ratioIsShownAndSent_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<int>("position");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<float>("sent");
  QTest::newRow("3.5 with one leading space") << 0 << 35 << " 3.5" << 3.5f;
  QTest::newRow("lowest position is lossless") << 0 << 10 << "无损压缩" << 1.0f;
  QTest::newRow("JPEG tab says lossy at 10") << 2 << 10 << "有损压缩" << 1.0f;
  QTest::newRow("JPEG tab shows numbers above 10") << 2 << 11 << " 1.1" << 1.1f;
  QTest::newRow("highest position") << 4 << 2000 << "200.0" << 200.0f;
}

void SampleDialogTest::ratioIsShownAndSent() {
  QFETCH(int, tab);
  QFETCH(int, position);
  QFETCH(QString, shown);
  QFETCH(float, sent);
  auto h = Harness::withRecorder();
  h->selectTab(tab);
  auto* spin = h->item<UpDown>(idc::kSpin);
  // Every position is reached by stepping, the lowest by going up and back.
  if (position == 10) {
    spin->step(1);
    spin->step(-1);
  } else {
    // Starting from 10, position 35 is reached by `step(25)`.
    spin->step(position - 10);
  }
  QCOMPARE(spin->position(), position);
  QCOMPARE(h->text(idc::kRatioEdit), shown);

  // An empty destination is allowed, because compression does not use it.
  h->setNames("in.img", "out.vxl", "");
  h->click(idc::kCompress);
  QCOMPARE(h->recorder->calls.size(), size_t(1));
  const auto& call = h->recorder->calls[0];
  QCOMPARE(call.id, dispid::kImgCompressByRatio);
  // Arguments 0, 1 and 2 are the source name, the compressed name and the ratio as a float.
  QCOMPARE(call.args[0].toString().value(), std::string_view("in.img"));
  QCOMPARE(call.args[1].toString().value(), std::string_view("out.vxl"));
  QCOMPARE(call.args[2].toFloat32().value(), sent);
  QCOMPARE(h->dlg->lastRatio(), sent);
  QVERIFY(h->reporter.boxes.empty());
}

void SampleDialogTest::qualityIsShownAndSent_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<int>("position");
  QTest::addColumn<QString>("shown");
  QTest::newRow("7") << 0 << 7 << "7";
  QTest::newRow("1") << 1 << 1 << "1";
  QTest::newRow("10 is a lossless request") << 0 << 10 << "无损压缩";
  QTest::newRow("JPEG tab at 10") << 2 << 10 << "有损压缩";
}

void SampleDialogTest::qualityIsShownAndSent() {
  QFETCH(int, tab);
  QFETCH(int, position);
  QFETCH(QString, shown);
  auto h = Harness::withRecorder();
  h->selectTab(tab);
  h->click(idc::kQuality);
  auto* slider = h->item<QSlider>(idc::kSlider);
  // The slider starts at 10 and only reports changes. Moving it away first ensures the target
  // value is reported, including 10 itself.
  slider->setValue(position == 10 ? 9 : 10);
  slider->setValue(position);
  QCOMPARE(h->text(idc::kQualityText), shown);

  h->setNames("in.img", "out.vxl", "");
  h->click(idc::kCompress);
  QCOMPARE(h->recorder->calls.size(), size_t(1));
  QCOMPARE(h->recorder->calls[0].id, dispid::kImgCompressByQuality);
  // The slider position is sent unchanged as the quality.
  QCOMPARE(h->recorder->calls[0].args[2].toFloat32().value(), float(position));
  QCOMPARE(h->dlg->lastQuality(), float(position));
}

// Switching tabs sets the spin and slider back to 10, restores the tab's default texts and empties
// all three names.
void SampleDialogTest::tabChangeResetsAndClears() {
  auto h = Harness::withRecorder();
  // 10 + 25 = 35, shown as " 3.5".
  h->item<UpDown>(idc::kSpin)->step(25);
  h->item<QSlider>(idc::kSlider)->setValue(7);
  QCOMPARE(h->text(idc::kRatioEdit), QStringLiteral(" 3.5"));
  QCOMPARE(h->text(idc::kQualityText), QStringLiteral("7"));
  h->setNames("a.bmp", "a.vxl", "b.bmp");

  h->selectTab(1);
  QCOMPARE(h->dlg->currentTab(), 1);
  QCOMPARE(h->item<UpDown>(idc::kSpin)->position(), 10);
  QCOMPARE(h->item<QSlider>(idc::kSlider)->value(), 10);
  QCOMPARE(h->text(idc::kRatioEdit), QStringLiteral("无损压缩"));
  QCOMPARE(h->text(idc::kQualityText), QStringLiteral("无损压缩"));
  for (int id : {idc::kSrcFile, idc::kCmpFile, idc::kDstFile}) QVERIFY(h->text(id).isEmpty());

  // Selecting the tab that is already selected changes nothing.
  h->setNames("a.gif", "a.vxl", "b.gif");
  // Position 11, shown as " 1.1". Reselecting tab 1 reports no change, so none of this is reset.
  h->item<UpDown>(idc::kSpin)->step(1);
  h->selectTab(1);
  QCOMPARE(h->text(idc::kSrcFile), QStringLiteral("a.gif"));
  QCOMPARE(h->text(idc::kRatioEdit), QStringLiteral(" 1.1"));

  // The JPEG tab shows the lossy text in both fields.
  h->selectTab(2);
  QCOMPARE(h->text(idc::kRatioEdit), QStringLiteral("有损压缩"));
  QCOMPARE(h->text(idc::kQualityText), QStringLiteral("有损压缩"));
  QVERIFY(h->text(idc::kSrcFile).isEmpty());
  QCOMPARE(h->dlg->mode(), 0);  // the mode is not the tab's
}

void SampleDialogTest::emptyNamesAreReported_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<int>("button");
  QTest::addColumn<QString>("source");
  QTest::addColumn<QString>("compressed");
  QTest::addColumn<QString>("destination");
  QTest::addColumn<QString>("message");
  // Compression needs source and compressed names; decompression needs compressed and destination
  // names. The raw tab checks the same fields.
  QTest::newRow("compress, no source") << 0 << idc::kCompress << "" << "c.vxl" << "d.bmp" << "请输入原文件名";
  QTest::newRow("compress, no compressed") << 0 << idc::kCompress << "s.bmp" << "" << "d.bmp" << "请输入压缩文件名";
  QTest::newRow("decompress, no compressed") << 0 << idc::kDecompress << "s.bmp" << "" << "d.bmp" << "请输入压缩文件名";
  QTest::newRow("decompress, no destination") << 0 << idc::kDecompress << "" << "c.vxl" << "" << "请输入解压文件名";
  QTest::newRow("raw compress, no source") << 5 << idc::kCompress << "" << "c.vxl" << "" << "请输入原文件名";
  QTest::newRow("raw decompress, no destination") << 5 << idc::kDecompress << "" << "c.vxl" << "" << "请输入解压文件名";
}

void SampleDialogTest::emptyNamesAreReported() {
  QFETCH(int, tab);
  QFETCH(int, button);
  QFETCH(QString, source);
  QFETCH(QString, compressed);
  QFETCH(QString, destination);
  QFETCH(QString, message);
  auto h = Harness::withRecorder();
  h->selectTab(tab);
  h->setNames(source, compressed, destination);
  h->click(button);  // no dialog 130 opens: the names are checked first
  QCOMPARE(h->boxes(), std::vector<std::string>{message.toStdString()});
  // An empty name stops the click before any control method is called.
  QVERIFY(h->recorder->calls.empty());
}

void SampleDialogTest::fileMethodFailureSaysError() {
  auto h = Harness::withRecorder();
  // The file methods report failure as 0 or -1. Both give the same box.
  h->recorder->fileResult = 0;
  h->setNames("s.bmp", "c.vxl", "d.bmp");
  h->click(idc::kCompress);
  h->click(idc::kDecompress);
  h->recorder->fileResult = -1;
  h->click(idc::kDecompress);
  // Three boxes: compress and decompress answering 0, then decompress answering -1.
  QCOMPARE(h->boxes(), (std::vector<std::string>{"error", "error", "error"}));
  QCOMPARE(h->recorder->calls.back().id, dispid::kImgDeCompress);
  // File decompression takes the compressed name, then the destination name.
  QCOMPARE(h->recorder->calls.back().args[0].toString().value(), std::string_view("c.vxl"));
  QCOMPARE(h->recorder->calls.back().args[1].toString().value(), std::string_view("d.bmp"));
}

// On every tab, the source button opens and the destination button saves, both with that tab's
// extension and filter. The compressed-name button always uses `.vxl`, shown here on tab 3.
void SampleDialogTest::fileButtonsAskWithTheTabsExtensionAndFilter_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<int>("button");
  QTest::addColumn<bool>("save");
  QTest::addColumn<QString>("suffix");
  QTest::addColumn<QString>("filter");
  QTest::addColumn<int>("target");
  const char* filters[] = {"原文件(*.bmp)", "原文件(*.gif)", "原文件(*.jpg)",
                           "原文件(*.pcx)", "原文件(*.tif)", "原文件(*.raw)"};
  const char* suffixes[] = {"bmp", "gif", "jpg", "pcx", "tif", "raw"};
  for (int tab = 0; tab < 6; ++tab) {
    QTest::addRow("source on tab %d", tab) << tab << idc::kSrcBrowse << false << suffixes[tab] << filters[tab]
                                           << idc::kSrcFile;
    QTest::addRow("decompressed on tab %d", tab) << tab << idc::kDstBrowse << true << suffixes[tab] << filters[tab]
                                                 << idc::kDstFile;
  }
  QTest::newRow("compressed") << 3 << idc::kCmpBrowse << true << "vxl" << "压缩文件(*.vxl)" << idc::kCmpFile;
}

void SampleDialogTest::fileButtonsAskWithTheTabsExtensionAndFilter() {
  QFETCH(int, tab);
  QFETCH(int, button);
  QFETCH(bool, save);
  QFETCH(QString, suffix);
  QFETCH(QString, filter);
  QFETCH(int, target);
  auto h = Harness::withRecorder();
  h->selectTab(tab);
  // An open dialog takes an existing file; a save dialog a new one, so no overwrite prompt.
  const QString chosen = temp("chosen." + suffix);
  // Removing the file first means a save dialog sees a new name and does not ask to overwrite.
  QFile::remove(chosen);
  // An open dialog in existing-file mode only accepts a file that is there.
  if (!save) writeBytes(chosen, {1, 2, 3});
  QFileDialog::AcceptMode mode{};
  QFileDialog::FileMode fileMode{};
  QString seenSuffix;
  QStringList seenFilters;
  // Records the dialog's settings, then picks the file and accepts. Any non-file window is just
  // closed.
  ModalDriver driver([&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    if (!fd) return w->close(), void();
    mode = fd->acceptMode();
    fileMode = fd->fileMode();
    seenSuffix = fd->defaultSuffix();
    seenFilters = fd->nameFilters();
    fd->selectFile(chosen);
    static_cast<QDialog*>(fd)->accept();  // QFileDialog hides the public slot it overrides
  });
  h->click(button);
  QVERIFY(driver.acted());
  QCOMPARE(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  QCOMPARE(fileMode, save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QCOMPARE(seenSuffix, suffix);
  QCOMPARE(seenFilters, QStringList{filter});
  QCOMPARE(h->text(target), chosen);
}

void SampleDialogTest::cancelledFileChoiceClearsTheName() {
  auto h = Harness::withRecorder();
  h->setNames("s.bmp", "c.vxl", "d.bmp");
  // Rejecting the dialog empties only the name its button fills; the other names stay.
  ModalDriver driver([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  h->click(idc::kCmpBrowse);
  QVERIFY(driver.acted());
  QVERIFY(h->text(idc::kCmpFile).isEmpty());
  QCOMPARE(h->text(idc::kSrcFile), QStringLiteral("s.bmp"));
}

// 5 × 2 × 3 gives a 48-byte raw image. It is compressed by memory calls, and the stream written to
// disk is the control's output.
void SampleDialogTest::rawImageIsReadAndWrittenAs48Bytes() {
  auto h = Harness::withRecorder();
  h->selectTab(kRawTab);
  // A longer file: only the image's 48 bytes are read.
  std::vector<uint8_t> source(60);
  // Bytes 200 down to 141, all distinct, so reading past byte 48 would show.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(200 - i);
  writeBytes(temp("raw48.raw"), source);
  h->setNames(temp("raw48.raw"), temp("raw48.vxl"), temp("raw48-out.raw"));

  {
    // Each driver is scoped to one click, so its timer and captured action are gone before the
    // next click.
    ModalDriver driver(rawParams(5, 2, 3));
    h->click(idc::kCompress);
    QVERIFY(driver.acted());
  }
  QVERIFY(h->reporter.boxes.empty());
  QCOMPARE(h->recorder->calls.size(), size_t(1));
  const auto& compress = h->recorder->calls[0];
  QCOMPARE(compress.id, dispid::kMemCompressByRatio);
  QCOMPARE(compress.input, std::vector<uint8_t>(source.begin(), source.begin() + 48));
  // The memory call takes the height before the width.
  QCOMPARE(compress.args[1].toInt32().value(), 2);  // height
  QCOMPARE(compress.args[2].toInt32().value(), 5);  // width
  QCOMPARE(compress.args[3].toInt32().value(), 3);  // bands
  // The spin is untouched at 10, so ratio 1.0 is sent.
  QCOMPARE(compress.args[5].toFloat32().value(), 1.0f);
  QVERIFY(compress.outputSize >= 48);
  // The recorder wrote 10 pattern bytes and returned 10, so the file holds exactly those 10 bytes.
  std::vector<uint8_t> stream(10);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = RecordingControl::pattern(i);
  QCOMPARE(fileBytes(temp("raw48.vxl")), stream);

  {
    ModalDriver driver(rawParams(5, 2, 3));
    h->click(idc::kDecompress);
    QVERIFY(driver.acted());
  }
  QVERIFY(h->reporter.boxes.empty());
  QCOMPARE(h->recorder->calls.size(), size_t(2));
  const auto& decompress = h->recorder->calls[1];
  QCOMPARE(decompress.id, dispid::kMemDeCompress);
  // Decompression sends back the file just written, with an output buffer of exactly 48 bytes.
  QCOMPARE(decompress.input, stream);
  QCOMPARE(decompress.outputSize, size_t(48));
  QCOMPARE(decompress.args[2].toInt32().value(), 2);
  QCOMPARE(decompress.args[3].toInt32().value(), 5);
  std::vector<uint8_t> image(48);
  for (size_t i = 0; i < image.size(); ++i) image[i] = RecordingControl::pattern(i);
  QCOMPARE(fileBytes(temp("raw48-out.raw")), image);
}

// The raw parameter dialog starts at "0" and refuses a non-integer. It reports the bad value once
// and stays open; a value with surrounding spaces such as " 640 " is accepted.
void SampleDialogTest::rawParametersMustBeWholeNumbers() {
  CaptureReporter reporter;
  CRawImageDlg dlg(reporter, nullptr);
  for (int id : {1025, 1026, 1028}) QCOMPARE(static_cast<QLineEdit*>(dlg.dlgItem(id))->text(), QStringLiteral("0"));
  dlg.show();
  static_cast<QLineEdit*>(dlg.dlgItem(1026))->setText("2.5");
  static_cast<QPushButton*>(dlg.dlgItem(1))->click();
  QVERIFY(dlg.isVisible());
  QCOMPARE(reporter.boxes.size(), size_t(1));
  static_cast<QLineEdit*>(dlg.dlgItem(1025))->setText(" 640 ");
  static_cast<QLineEdit*>(dlg.dlgItem(1026))->setText("480");
  static_cast<QLineEdit*>(dlg.dlgItem(1028))->setText("3");
  static_cast<QPushButton*>(dlg.dlgItem(1))->click();
  QCOMPARE(dlg.result(), int(QDialog::Accepted));
  QCOMPARE(dlg.imgWidth(), 640);
  QCOMPARE(dlg.imgHeight(), 480);
  QCOMPARE(dlg.bands(), 3);
}

// `sourceBytes` -1 means no input file, and 47 is one byte short of the 5 × 2 × 3 image. Width 0
// fails at allocation, before any call. A control failure (length 0, or `false`) happens after one
// call.
void SampleDialogTest::rawPathFailuresAreReportedAndWriteNothing_data() {
  QTest::addColumn<int>("button");
  QTest::addColumn<bool>("cancel");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("sourceBytes");  // -1: no source file
  QTest::addColumn<bool>("controlFails");
  QTest::addColumn<QString>("message");  // a prefix of the one box shown
  QTest::addColumn<int>("calls");
  QTest::newRow("compress cancelled") << idc::kCompress << true << 5 << 48 << false << "未压缩" << 0;
  QTest::newRow("decompress cancelled") << idc::kDecompress << true << 5 << 48 << false << "未解压" << 0;
  QTest::newRow("no source file") << idc::kCompress << false << 5 << -1 << false << "读文件出错" << 0;
  QTest::newRow("source shorter than the image") << idc::kCompress << false << 5 << 47 << false << "读文件出错" << 0;
  QTest::newRow("no compressed file") << idc::kDecompress << false << 5 << -1 << false << "读文件出错" << 0;
  QTest::newRow("no image: width 0") << idc::kCompress << false << 0 << 48 << false << "分配内存出错" << 0;
  QTest::newRow("memory compression fails") << idc::kCompress << false << 5 << 48 << true << "内存压缩出错" << 1;
  QTest::newRow("memory decompression fails") << idc::kDecompress << false << 5 << 48 << true << "内存解压出错" << 1;
}

void SampleDialogTest::rawPathFailuresAreReportedAndWriteNothing() {
  QFETCH(int, button);
  QFETCH(bool, cancel);
  QFETCH(int, width);
  QFETCH(int, sourceBytes);
  QFETCH(bool, controlFails);
  QFETCH(QString, message);
  QFETCH(int, calls);
  auto h = Harness::withRecorder();
  // Length 0 makes memory compression fail; `false` makes memory decompression fail.
  h->recorder->compressLength = controlFails ? 0 : 10;
  h->recorder->decompressResult = !controlFails;
  h->selectTab(kRawTab);
  // The input of either direction is the file the button reads: source or compressed.
  const QString input = temp("fail-in"), output = temp("fail-out");
  QFile::remove(input);
  QFile::remove(output);
  if (sourceBytes >= 0) writeBytes(input, std::vector<uint8_t>(size_t(sourceBytes), 9));
  // For compression, the input is the source and the output is the compressed file. For
  // decompression, the input is the compressed file and the output is the destination.
  if (button == idc::kCompress) h->setNames(input, output, "");
  else h->setNames("", input, output);

  ModalDriver driver(rawParams(width, 2, 3, cancel));
  h->click(button);
  QVERIFY(driver.acted());
  QCOMPARE(h->reporter.boxes.size(), size_t(1));
  QVERIFY2(QString::fromStdString(h->reporter.boxes[0].text).startsWith(message), h->reporter.boxes[0].text.c_str());
  QCOMPARE(h->recorder->calls.size(), size_t(calls));
  QVERIFY(!QFile::exists(output));
  // No file whose name starts with `fail-out`, hidden files included, is left behind.
  QCOMPARE(QDir(dir_.path()).entryList(QStringList{"fail-out*"}, QDir::Files | QDir::Hidden),
           QStringList{});
}

// This and the next three tests need the registered module; `withRealControl` returns `nullptr`
// without it.
void SampleDialogTest::bmpRoundTripThroughTheRealControl() {
  auto h = Harness::withRealControl();
  QVERIFY(h);
  // Width 8, a multiple of 4: quality 10 gives back the same file.
  const QString source = QString::fromStdString(test::dataPath("formats/bmp/rgb24_w8.bmp"));
  h->setNames(source, temp("w8.vxl"), temp("w8-out.bmp"));
  h->click(idc::kQuality);
  h->click(idc::kCompress);
  QVERIFY2(h->reporter.boxes.empty(), h->reporter.boxes.empty() ? "" : h->reporter.boxes[0].text.c_str());
  QVERIFY(QFileInfo(temp("w8.vxl")).size() > 24);
  h->click(idc::kDecompress);
  QVERIFY(h->reporter.boxes.empty());
  // The decompressed BMP must match the source byte for byte.
  QCOMPARE(fileBytes(temp("w8-out.bmp")), fileBytes(source));

  // A source the control cannot read: its own box, then the sample's "error", and no file.
  h->setNames(temp("missing.bmp"), temp("missing.vxl"), "");
  h->click(idc::kCompress);
  QVERIFY(h->reporter.boxes.size() >= 2);
  QCOMPARE(h->reporter.boxes.back().text, std::string("error"));
  QVERIFY(!QFile::exists(temp("missing.vxl")));
}

void SampleDialogTest::ratioCompressionThroughTheRealControl() {
  auto h = Harness::withRealControl();
  QVERIFY(h);
  const QString source = QString::fromStdString(test::dataPath("images/camera.bmp"));
  h->setNames(source, temp("camera.vxl"), temp("camera-out.bmp"));
  // Position 35, ratio 3.5.
  h->item<UpDown>(idc::kSpin)->step(25);  // 3.5
  h->click(idc::kCompress);
  h->click(idc::kDecompress);
  QVERIFY(h->reporter.boxes.empty());
  const qint64 sourceSize = QFileInfo(source).size(), compressedSize = QFileInfo(temp("camera.vxl")).size();
  // At ratio 3.5, the compressed file is expected to be smaller than a third of the BMP.
  QVERIFY2(compressedSize > 0 && compressedSize < sourceSize / 3,
           qPrintable(QString("%1 of %2 bytes").arg(compressedSize).arg(sourceSize)));
  const auto original = fileBytes(source), decoded = fileBytes(temp("camera-out.bmp"));
  QCOMPARE(decoded.size(), original.size());
  // The first 54 bytes are the BMP file and info headers; the pixel bytes after them may differ.
  QVERIFY(std::equal(original.begin(), original.begin() + 54, decoded.begin()));
}

void SampleDialogTest::rawRoundTripThroughTheRealControl() {
  auto h = Harness::withRealControl();
  QVERIFY(h);
  h->selectTab(kRawTab);
  h->click(idc::kQuality);  // slider at 10: lossless
  std::vector<uint8_t> image(48);
  // `(i*37)%251` gives 48 different bytes.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * 37) % 251);
  writeBytes(temp("real.raw"), image);
  h->setNames(temp("real.raw"), temp("real.vxl"), temp("real-out.raw"));
  {
    ModalDriver driver(rawParams(5, 2, 3));
    h->click(idc::kCompress);
    QVERIFY(driver.acted());
  }
  QVERIFY2(h->reporter.boxes.empty(), h->reporter.boxes.empty() ? "" : h->reporter.boxes[0].text.c_str());
  QVERIFY(QFileInfo(temp("real.vxl")).size() > 0);
  {
    ModalDriver driver(rawParams(5, 2, 3));
    h->click(idc::kDecompress);
    QVERIFY(driver.acted());
  }
  QVERIFY(h->reporter.boxes.empty());
  // In quality mode at 10, the raw round trip gives back every byte.
  QCOMPARE(fileBytes(temp("real-out.raw")), image);
}

void SampleDialogTest::controlDialogsAreShownAsLaidOut() {
  auto h = Harness::withRealControl();
  QVERIFY(h);
  // The about box through the sample's Qt reporter: dialog 1 laid out, closed with its OK.
  QtReporter qtReporter;
  qtReporter.setParent(h->dlg.get());
  qtReporter.setResources(&h->control->oleObject()->resources());
  h->control->setReporter(&qtReporter);
  QString title;
  QStringList texts;
  bool hasIcon = false;
  ModalDriver about([&](QWidget* w) {
    title = w->windowTitle();
    for (auto* label : w->findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) hasIcon = true;
      else texts << label->text();
    }
    // The about box's OK button is found by the object name "1". Without it, the window is closed.
    if (auto* ok = w->findChild<QPushButton*>("1")) ok->click();
    else w->close();
  });
  h->control->AboutBox();
  QVERIFY(about.acted());
  h->control->setReporter(&h->reporter);
  QCOMPARE(title, QStringLiteral("About Vexlor Control"));
  QVERIFY(texts.contains("Vexlor Control, Version 1.0"));
  QVERIFY(hasIcon);

  // The property page, created by its class id, under a tab with its caption.
  QString tabText, pageText;
  ModalDriver page([&](QWidget* w) {
    if (auto* tabs = w->findChild<QTabWidget*>()) tabText = tabs->tabText(0);
    if (auto* label = w->findChild<QLabel*>()) pageText = label->text();
    // Rejecting closes the property sheet without applying anything.
    static_cast<QDialog*>(w)->reject();
  });
  h->dlg->showPropertyPage();
  QVERIFY(page.acted());
  QCOMPARE(tabText, QStringLiteral("General"));
  QCOMPARE(pageText, QStringLiteral("Vexlor.ocx"));
  QVERIFY(h->reporter.boxes.empty());
}

void SampleDialogTest::controlWindowShowsTheControlsDrawing() {
  auto h = Harness::withRealControl();
  QVERIFY(h);
  QDialog* window = h->dlg->showControlWindow();
  auto* site = window->findChild<QWidget*>(QString::number(idc::kControl));
  QVERIFY(site);
  // Waits until the control's site has been laid out at a usable size before grabbing it.
  QTRY_VERIFY(site->width() >= 100 && site->height() >= 50);
  const QImage image = site->grab().toImage();
  const int w = image.width(), hgt = image.height();
  // Samples the middle and the corner for the white fill. A dark pixel in the top quarter of the
  // middle column shows the outline was drawn.
  QCOMPARE(QColor(image.pixel(w / 2, hgt / 2)), QColor(Qt::white));  // inside: the white brush
  QCOMPARE(QColor(image.pixel(1, 1)), QColor(Qt::white));             // corner: the white fill
  int dark = 0;  // the outline crosses the middle column near the top
  for (int y = 0; y < hgt / 4; ++y)
    if (qGray(image.pixel(w / 2, y)) < 128) ++dark;
  QVERIFY(dark > 0);
  window->close();
}

void SampleDialogTest::helpOpensTheTextBesideTheProgram() {
  auto h = Harness::withRecorder();
  // File URLs go to `openUrl` instead of the desktop, until the handler is removed right after the
  // click.
  QDesktopServices::setUrlHandler("file", this, "openUrl");
  openedUrls_.clear();
  h->click(idc::kHelp);
  QDesktopServices::unsetUrlHandler("file");
  QVERIFY(h->reporter.boxes.empty());
  QCOMPARE(openedUrls_.size(), 1);
  // The help file is expected next to the test executable.
  const QString path = QCoreApplication::applicationDirPath() + "/Vexlor_Sample.txt";
  QCOMPARE(openedUrls_[0], QUrl::fromLocalFile(path));
  QFile help(path);
  QVERIFY(help.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(help.readAll());
  QVERIFY(text.contains("Vexlor_Sample") && text.contains("vexlor register") && text.contains("内存压解RAW"));
}

// The store file sits in a directory that does not exist, so no class is registered there. The
// message must name the problem, the command and the store path.
void SampleDialogTest::unregisteredControlSaysHowToRegister() {
  CVexlor control;
  std::string why;
  const QString store = temp("empty/registry.txt");
  const ole::HResult h = control.create(ole::RegistryStore(store.toStdString()), &why);
  QCOMPARE(h, ole::kClassNotRegistered);
  QVERIFY(!control.created());
  const QString text = controlUnavailableMessage(h, why, store.toStdString());
  QVERIFY(text.contains("尚未注册"));
  QVERIFY(text.contains("vexlor register"));
  QVERIFY(text.contains(store));
}

void SampleDialogTest::screenshotHasReadableChinese() {
  auto h = Harness::withRecorder();
  // Position 35, so the ratio edit shows " 3.5".
  h->item<UpDown>(idc::kSpin)->step(25);
  h->setNames("/home/user/图片/coffee.bmp", "/home/user/图片/coffee.vxl", "/home/user/图片/coffee-out.bmp");
  const QFontMetrics metrics(h->dlg->font());
  // `U"..."` ends with a 0 character, which the loop reaches and skips.
  for (char32_t c : U"压缩文件解无损倍率质量说明退出") QVERIFY2(c == 0 || metrics.inFontUcs4(c), "a CJK font is installed");
  // All six tabs show without scrolling; every static text and radio button has room for its text.
  auto* tab = h->item<QTabWidget>(idc::kTab);
  // The tab bar's preferred width fits the tab widget, so no scroll buttons appear.
  QVERIFY(tab->tabBar()->sizeHint().width() <= tab->width());
  // Only direct children of the dialog are checked, and each label's text width must fit inside
  // it.
  for (auto* label : h->dlg->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
  for (auto* radio : h->dlg->findChildren<QRadioButton*>())
    QVERIFY2(radio->sizeHint().width() <= radio->width() + 2, qPrintable(radio->text()));
  QVERIFY(QDir().mkpath(VEXLOR_SAMPLE_ARTIFACTS));
  const QString png = QStringLiteral(VEXLOR_SAMPLE_ARTIFACTS "/Vexlor_Sample.png");
  // Saves the rendered dialog as a PNG in the artifacts directory.
  QVERIFY(h->dlg->grab().save(png));
  qInfo("screenshot: %s", qPrintable(png));
}

}  // namespace vexlor::sample

// Creates the application object and runs the private slots in declaration order. The `.moc`
// include is needed because the `Q_OBJECT` class is defined in this file.
QTEST_MAIN(vexlor::sample::SampleDialogTest)
#include "sample_dialog_test.moc"
