#include "platform/desktop.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <utility>

namespace platform {
namespace {

OpenFolderHandler& Handler()
{
    static OpenFolderHandler handler;
    return handler;
}

}  // namespace

void OpenFolder(const std::string& folder)
{
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(folder.c_str()));
    if (Handler()) {
        Handler()(url.toString(QUrl::FullyEncoded).toStdString());
        return;
    }
    QDesktopServices::openUrl(url);
}

OpenFolderHandler SetOpenFolderHandler(OpenFolderHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}

}  // namespace platform
