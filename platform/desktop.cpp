#include "platform/desktop.h"

#include "platform/seam.h"
#include <QDesktopServices>
#include <QUrl>

namespace platform {
namespace {

Seam<void(const std::string&)> folderSeam;

}  // namespace

void OpenFolder(const std::string& folder)
{
    // From the name's bytes, percent-encoded: a folder whose name is not
    // UTF-8 would not survive a QString.
    const QUrl url = QUrl::fromEncoded("file://" + QByteArray::fromStdString(folder).toPercentEncoding("/"));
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
