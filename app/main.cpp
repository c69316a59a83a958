// Orlavex: runs the main window until it is closed.
#include <exception>

#include "app/ErrorBox.h"
#include "app/OrlavexMain.h"

int main(int argc, char** argv) {
    TOrlavexApplication app(argc, argv);
    RunGuarded(nullptr, [] {
        TOrlavexForm form;
        form.show();
        QApplication::exec();
    });
    return 0;
}
