// Vexlor_Sample: a dialog program that shows a host how to drive the Vexlor control.
#include "sample/sample_app.h"

int main(int argc, char** argv) {
  vexlor::sample::CSampleApp app(argc, argv);
  return app.InitInstance();
}
