#include "app/form1.h"
#include "app/work_paths.h"
#include "platform/application.h"
#include "platform/files.h"
#include "timesync/form2.h"

#include <exception>

int main(int argc, char** argv)
{
    InitWorkPaths(platform::CurrentDirectory());
    platform::TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("TAVRO-Player"));
    try {
        TForm1 form1;
        TForm2 form2;  // created hidden, shown by "Sync time"
        form1.SetClockWindow(&form2);
        form1.show();
        app.exec();
    } catch (const std::exception& e) {
        app.ShowException(QString::fromUtf8(e.what()));
    }
    return 0;
}
