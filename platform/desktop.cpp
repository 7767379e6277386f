#include "platform/desktop.h"

#include "platform/seam.h"
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace platform {
namespace {

Seam<void(const std::string&)> folderSeam;

}  // namespace

void OpenFolder(const std::string& folder)
{
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(folder.c_str()));
    if (folderSeam) {
        folderSeam(url.toString(QUrl::FullyEncoded).toStdString());
        return;
    }
    QDesktopServices::openUrl(url);
}

OpenFolderHandler SetOpenFolderHandler(OpenFolderHandler handler)
{
    return folderSeam.Replace(std::move(handler));
}

}  // namespace platform
