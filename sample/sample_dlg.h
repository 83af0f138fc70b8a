// CSampleDlg, dialog 102: the sample's main dialog. It collects a source format (tab), the
// image and compressed file names and a ratio or quality, and drives the control's methods.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include "base/report.h"
#include "sample/control_site.h"
#include "sample/up_down.h"
#include "sample/vexlor_control.h"

namespace vexlor::sample {

// Control ids of dialog 102.
namespace idc {
inline constexpr int kOk = 1;
inline constexpr int kRatio = 1001, kQuality = 1002, kRatioEdit = 1003, kSlider = 1005, kQualityText = 1006;
inline constexpr int kSrcFile = 1007, kSrcBrowse = 1008, kCmpFile = 1009, kCmpBrowse = 1010;
inline constexpr int kDstFile = 1011, kDstBrowse = 1012, kCompress = 1015, kDecompress = 1016;
inline constexpr int kControl = 1018, kSpin = 1019, kTab = 1020, kHelp = 1024;
}  // namespace idc

// The tab pages: index, tab text, default extension and file filter of image files.
struct TabPage {
  const char* text;
  const char* extension;
  const char* filter;
};
inline constexpr TabPage kTabPages[] = {
    {"文件BMP", "bmp", "原文件(*.bmp)|*.bmp|"},
    {"文件GIF", "gif", "原文件(*.gif)|*.gif|"},
    {"文件JPG", "jpg", "原文件(*.jpg)|*.jpg|"},
    {"文件PCX(8BIT)", "pcx", "原文件(*.pcx)|*.pcx|"},
    {"文件TIF/TIFF", "tif", "原文件(*.tif)|*.tif|"},
    {"内存压解RAW", "raw", "原文件(*.raw)|*.raw|"},
};
inline constexpr int kJpegTab = 2;
inline constexpr int kRawTab = 5;
inline constexpr const char* kCompressedExtension = "vxl";
inline constexpr const char* kCompressedFilter = "压缩文件(*.vxl)|*.vxl|";

// A filter of "description|pattern|" pairs as Qt's name filters.
QStringList qtNameFilters(const QString& filter);

class CSampleDlg final : public QDialog {
 public:
  // The control's messages and the dialog's own go to reporter while the dialog lives.
  CSampleDlg(CVexlor& control, Reporter& reporter, QWidget* parent = nullptr);
  ~CSampleDlg() override;

  // The control with the given id, as the template numbers them; null for none.
  QWidget* dlgItem(int id) const;

  // 0 ratio, 1 quality.
  int mode() const { return mode_; }
  int currentTab() const { return currentTab_; }
  float lastRatio() const { return lastRatio_; }
  float lastQuality() const { return lastQuality_; }
  // The help text the help button opens: Vexlor_Sample.txt beside the program.
  static QString helpFilePath();

  // Shows the control in a window of its own, at its extent, to see its drawing.
  QDialog* showControlWindow();
  void showPropertyPage();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void onInitDialog();
  void onRatioMode();
  void onQualityMode();
  void onRatioPosition(int position);
  void onQualityPosition(int position);
  void onTabChange(int index);
  void chooseFile(QLineEdit* target, bool save, const QString& extension, const QString& filter);
  void onCompress();
  void onDecompress();
  void onHelp();
  void compressRaw(const QString& source, const QString& compressed);
  void decompressRaw(const QString& compressed, const QString& destination);

  // "无损压缩", or "有损压缩" on the JPEG tab: what the ratio and quality show at 10.
  QString losslessText() const;
  // The ratio the edit stands for: 1.0 for either lossless text, else its number.
  float ratioFromEdit() const;
  void message(const QString& text);

  CVexlor& control_;
  Reporter& reporter_;
  QTabWidget* tab_;
  QRadioButton* ratioButton_;
  QRadioButton* qualityButton_;
  QLineEdit* ratioEdit_;
  UpDown* spin_;
  QSlider* slider_;
  QLabel* qualityText_;
  QLineEdit* srcEdit_;
  QLineEdit* cmpEdit_;
  QLineEdit* dstEdit_;
  ControlSite* site_;
  QPointer<QDialog> controlWindow_;
  QIcon icon_;
  int mode_ = -1;
  int currentTab_ = 0;
  float lastRatio_ = 0;
  float lastQuality_ = 0;
};

}  // namespace vexlor::sample
