/*
 * Builds the player's main window and routes what the user does to the recording, playback, clip
 * and timeline code. The constructor makes the controls first, then connects handlers, keys and
 * the timeline, and sets the captions last, because each step uses objects made by the one before.
 * Handlers pass on view_, a bundle of the widgets and two callbacks through which a newly opened
 * recording or a newly shown frame comes back here. The timeline reports its progress through
 * ShowTimeline, which redraws the strips, outlines, marks, menu state and events list from the
 * timeline's data. Load state, shown frame and recording path are read from the shared State
 * rather than kept in the window.
 */
#include "app/form1.h"

#include "app/export_video.h"
#include "core/area.h"
#include "core/files.h"
#include "core/work_paths.h"
#include "platform/colors.h"
#include "platform/dialogs.h"
#include "platform/fonts.h"
#include "platform/jpeg.h"
#include "platform/texts.h"
#include "player/capture.h"
#include "player/clip.h"
#include "player/navigation.h"
#include "player/playback.h"
#include "recording/loader.h"
#include "recording/open.h"
#include "recording/player_state.h"
#include "timesync/form2.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <functional>
#include <optional>

using namespace core;
using namespace platform;
using namespace recording;
using namespace player;
using namespace timesync;

namespace app {

namespace {

// The client area has no layout for its controls: CreateControls places them by absolute pixels
// inside this size. The height is the lower edge of the lowest control, the activity strip at 537
// plus its 24 rows, so moving or growing that strip means changing this too.
constexpr int kClientWidth = 860;
constexpr int kClientHeight = 561;
// Where the window's outer frame goes on the screen.
const QPoint kPosition(269, 140);
// How long to look for the window manager's frame after showing: 5 s.
constexpr int kFramePlaceTries = 250;
constexpr int kFramePlaceRetryMs = 20;
// How long a note on N or P stays.
constexpr int kStepNoteMs = 3000;

// Positions count from the parent's client area, inside a panel's border.
QPoint ClientPoint(QWidget* parent, int left, int top)
{
    // A parent that is not a TPanel, such as the plain client widget, gives null here and adds no
    // offset.
    const auto* panel = dynamic_cast<TPanel*>(parent);
    return QPoint(left, top) + (panel != nullptr ? panel->ClientOrigin() : QPoint());
}

// Creates a control as a child of the given parent, which then deletes it, and places it through
// ClientPoint, so the same kind of coordinates serves for the client area and for a bordered
// panel. T's constructor must take the parent first; extra arguments follow it.
template <typename T, typename... Args>
T* Place(QWidget* parent, int left, int top, int width, int height, Args&&... args)
{
    auto* control = new T(parent, std::forward<Args>(args)...);
    control->setGeometry(QRect(ClientPoint(parent, left, top), QSize(width, height)));
    return control;
}

TBitBtn* MakeButton(QWidget* parent, int left, int top, int width, int height, const QFont& font, const QColor& color,
    const QString& caption = {})
{
    auto* button = Place<TBitBtn>(parent, left, top, width, height);
    button->setFont(font);
    button->SetFontColor(color);
    button->SetCaption(caption);
    return button;
}

TLabel* MakeLabel(QWidget* parent, int left, int top, int width, int height, const QFont& font, const QColor& color,
    const QColor& background, const QString& caption, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop)
{
    auto* label = Place<TLabel>(parent, left, top, width, height);
    label->setFont(font);
    label->SetColors(color, background);
    label->setAlignment(alignment);
    label->SetCaption(caption);
    return label;
}

TPanel* MakeDisplayPanel(QWidget* parent, int left, int top, int width, int height)
{
    auto* panel = Place<TPanel>(parent, left, top, width, height);
    panel->SetBevels(Bevel::Raised, Bevel::Lowered, 2);
    panel->SetColor(clDesktop);
    return panel;
}

// Returns a null image when the resource cannot be opened; the window is still built in that case.
QImage StartupPicture()
{
    QImage picture;
    QFile file(QStringLiteral(":/startup.jpg"));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        DecodeJpeg(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()), picture);
    }
    return picture;
}

QIcon WindowIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

// A file URL names a file of this machine when it names no host, or this one.
bool IsThisHost(const QString& host)
{
    // Host names compare without regard to case, so a URL written with another capitalisation of
    // this machine's name is still local.
    return host.isEmpty() || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// The one local file a drag carries, if that is what it carries: the name's
// bytes from the URL's percent-encoding, so a name that is not UTF-8 survives.
std::optional<std::string> DroppedFile(const QMimeData* data)
{
    // A drag of two or more files is refused as a whole rather than opening the first of them.
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1)
        return std::nullopt;
    const QUrl url = data->urls().front();
    if (!url.isLocalFile() || !IsThisHost(url.host()))
        return std::nullopt;
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing, and the decoding then
    // yields raw bytes: %E9 becomes the single byte E9, which a detour through QString's Unicode
    // could change.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

}  // namespace

// The order is binding. BindEvents connects controls that CreateControls made, BindShortcuts fills
// the keys window made there and creates EventsWindow, and FormCreate writes the captions of
// everything. Handlers that name EventsWindow are connected before it exists, which works because
// they look it up only when they run.
TForm1::TForm1()
{
    framePlaceTimer_.setSingleShot(true);
    connect(&framePlaceTimer_, &QTimer::timeout, this, [this] { PlaceFrame(); });
    CreateControls();
    BindEvents();
    BindShortcuts();
    BindTimeline();
    setAcceptDrops(true);
    FormCreate();
}

// The timeline and the thumbnail reader are ended here, while the members that their callbacks use
// still exist.
TForm1::~TForm1()
{
    timeline_.Stop();
    thumbnails_.Close();
}

// Creates the widgets and menus with their fixed positions, then the helper windows, and finally
// view_, which needs all of those pointers. Sibling widgets stack in the order they are created,
// so a new control belongs at the end. Most visible texts are left empty for FormCreate to fill
// in.
void TForm1::CreateControls()
{
    {
        // The window takes the button colour as its background; face is read from this changed
        // palette below, so Label8 blends in with it.
        QPalette p = palette();
        p.setColor(QPalette::Window, p.color(QPalette::Button));
        setPalette(p);
    }
    auto* client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);
    setFont(MakeFont(Face::SansSerif, 11, Weight::Regular));

    const QFont sans16 = MakeFont(Face::SansSerif, 16, Weight::Bold);
    const QFont sans24 = MakeFont(Face::SansSerif, 24, Weight::Bold);
    const QFont sans13 = MakeFont(Face::SansSerif, 13, Weight::Bold);
    const QFont youYuan16 = MakeFont(Face::YouYuan, 16, Weight::Bold);
    const QFont arialUnicode16 = MakeFont(Face::ArialUnicode, 16, Weight::Bold);
    const QColor face = palette().color(QPalette::Window);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignTop;

    // Image2 stays hidden and serves as the store of the decoded picture: Image1 and the
    // full-screen window both take their source from it, and PictureSize measures it. Until a
    // recording is loaded it holds the startup picture.
    Image2 = new TImage(client, 640, 480);
    Image2->move(16, 16);
    Image2->hide();
    Image2->Picture() = StartupPicture();
    Label8 = MakeLabel(client, 672, 416, 177, 16, youYuan16, clTeal, face, {});
    Panel1 = Place<TPanel>(client, 2, 2, 653, 494);
    Panel1->SetSingleBorder(true);
    Panel1->SetBevels(Bevel::Raised, Bevel::None, 1);
    Image1 = new TImage(Panel1, 640, 480);
    // Image1 is not made through Place, so the panel's border has to be added by hand here.
    Image1->move(ClientPoint(Panel1, 4, 4));
    BitBtn1 = MakeButton(client, 672, 8, 169, 42, MakeFont(Face::NSimSun, 16, Weight::Bold), clNavy);
    TrackBar1 = Place<TTrackBar>(client, 0, 512, 657, 25);
    TrackBar1->SetMax(20);
    BitBtn2 = MakeButton(client, 672, 115, 169, 42, sans16, clNavy);
    BitBtn4 = MakeButton(client, 672, 170, 73, 33, sans16, clNavy, QStringLiteral("1<"));
    BitBtn5 = MakeButton(client, 768, 170, 73, 33, sans16, clNavy, QStringLiteral(">1"));
    Panel2 = MakeDisplayPanel(client, 672, 440, 185, 105);
    Label2 = MakeLabel(Panel2, 16, 40, 161, 32, sans24, Qt::white, clDesktop, QString::fromLatin1(kNoDate), right);
    Label3 = MakeLabel(Panel2, 8, 64, 161, 25, sans24, Qt::white, clDesktop, QString::fromLatin1(kNoTime), right);
    Label1 = MakeLabel(Panel2, 16, 8, 161, 29, sans24, Qt::white, clTeal, QStringLiteral("-------"), right);
    BitBtn3 = MakeButton(client, 672, 242, 81, 38, youYuan16, clPurple);
    TrackBar2 = Place<TTrackBar>(client, 672, 214, 169, 20);
    TrackBar2->SetMax(20);
    TrackBar2->SetPosition(5);
    Panel3 = MakeDisplayPanel(client, 672, 288, 185, 121);
    Label5 = MakeLabel(Panel3, 96, 88, 82, 25, arialUnicode16, clBlue, clLime, QStringLiteral("0"), right);
    Label4 = MakeLabel(Panel3, 96, 56, 81, 25, arialUnicode16, clBlue, clLime, QStringLiteral("- - - - - - - "), right);
    const QColor panelColor = Panel3->Color();
    Label6 = MakeLabel(Panel3, 8, 64, 81, 16, sans13, Qt::white, panelColor, {});
    Label7 = MakeLabel(Panel3, 8, 96, 81, 16, sans13, Qt::white, panelColor, {});
    Label9 = MakeLabel(Panel3, 8, 24, 81, 16, sans13, Qt::white, panelColor, {});
    MaskEdit1 = Place<TMaskEdit>(Panel3, 96, 16, 81, 28);
    MaskEdit1->setFont(sans16);
    {
        QPalette p = MaskEdit1->palette();
        p.setColor(QPalette::Text, clBlue);
        p.setColor(QPalette::Base, Qt::white);
        MaskEdit1->setPalette(p);
    }
    // Seven digit positions, with an underscore standing for a blank one, so the highest frame
    // number that can be typed is 9999999.
    MaskEdit1->setInputMask(QStringLiteral("9999999;_"));
    MaskEdit1->setText(QStringLiteral("0000000"));
    BitBtn6 = MakeButton(client, 672, 60, 169, 42, youYuan16, clNavy);
    BitBtn7 = MakeButton(client, 768, 242, 73, 38, youYuan16, clPurple);
    // In the free band below the seek bar, its columns on the bar's; made
    // after every control of the layout, so their stacking order stays.
    ActivityStrip = Place<TActivityStrip>(client, 0, 537, 657, 24);

    N3 = menuBar()->addMenu(QString());
    N4 = N3->addAction(QString());
    N8 = N3->addAction(QString());
    EventsMenu = menuBar()->addMenu(QString());
    NextEventItem = EventsMenu->addAction(QString());
    PreviousEventItem = EventsMenu->addAction(QString());
    GoToTimeItem = EventsMenu->addAction(QString());
    EventsListItem = EventsMenu->addAction(QString());
    ShowRegionsItem = EventsMenu->addAction(QString());
    ShowRegionsItem->setCheckable(true);
    // Checked before BindEvents connects the toggled signal, so no ShowOutline call is made while
    // FullScreen does not exist yet.
    ShowRegionsItem->setChecked(true);
    PeopleAndVehiclesItem = EventsMenu->addAction(QString());
    PeopleAndVehiclesItem->setCheckable(true);
    EventsMenu->addSeparator();
    SearchAreaItem = EventsMenu->addAction(QString());
    WholeViewItem = EventsMenu->addAction(QString());
    // Without a searched area there is nothing to go back from; ShowMarks enables the item while
    // one is set.
    WholeViewItem->setEnabled(false);
    IgnoreAreaItem = EventsMenu->addAction(QString());
    IgnoredAreasItem = EventsMenu->addAction(QString());
    IgnoredWindow = new TIgnoredWindow(this);
    EventsMenu->addSeparator();
    KeysItem = EventsMenu->addAction(QString());
    EventsMenu->addSeparator();
    EventsStateItem = EventsMenu->addAction(QString());
    // A disabled entry that serves as a line of status text in the menu; ShowEventsState writes
    // it.
    EventsStateItem->setEnabled(false);
    // Made here, ahead of BindShortcuts, which hands it the rows to list.
    KeysWindow = new TKeysWindow(this);
    N1 = menuBar()->addMenu(QString());
    N5 = N1->addAction(QString());
    N6 = N1->addAction(QString());
    N7 = N1->addAction(QString());

    // Each pair of neighbours in this list is linked in turn, which gives the order in which Tab
    // walks through the controls. It differs from the order of creation.
    QWidget* tabOrder[] = {
        BitBtn1, TrackBar1, BitBtn2, BitBtn4, BitBtn5, BitBtn3, TrackBar2, MaskEdit1, BitBtn6, BitBtn7};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Qt hides a visible window when its flags change, so they are set here, before the first
    // show.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
        Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // This is only a request made before the window has a frame; PlaceFrame checks the result
    // after showing and repeats it if needed.
    move(kPosition);
    FixFrameSize();
    setWindowIcon(WindowIcon());
    // Windows without an icon of their own (the clock window, boxes) show the program's.
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/program.png")));

    // These two get no parent widget, so the pointers held by the form own them.
    Thumbnail = std::make_unique<TThumbnail>();
    Note = std::make_unique<TNote>();

    // The first callback runs when the recording has changed, the second when another frame is
    // shown. The second one uses FullScreen, which is created a few lines further down, so nothing
    // may show a frame through view_ before this method has finished.
    view_ = FrameView {this, Label1, Label2, Label3, Label4, Label5, TrackBar1, TrackBar2, Image1, Image2, BitBtn1,
        BitBtn2, BitBtn7, MaskEdit1, [this] { RecordingOpened(); },
        [this] {
            ShowOutline();
            if (FullScreen->isVisible()) {
                FullScreen->Follow(*TrackBar1);  // the shown frame's mark, set after the bar's move
                FullScreen->Picture->update();
            }
        }};
    // Both zoom the decoded picture itself, never the canvas.
    Image1->SetSource(&Image2->Picture());
    // The full-screen window keeps the address of Image2's picture rather than being handed each
    // frame. A new frame must therefore be written into that same QImage object, and Image2 must
    // outlive the window's use of it.
    FullScreen = new TFullScreen(this, &Image2->Picture());
}

void TForm1::FixFrameSize()
{
    // The window can be maximised, which enlarges the frame while the client
    // stays at the top left at its size. Window managers refuse to maximise
    // a window whose minimum and maximum size hints are equal, so only the
    // minimum is hinted; a drag of the border then grows the frame the same way.
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    // Applies the constraint at once instead of on a later event, so the minimum is settled before
    // the maximum is lifted to Qt's largest widget size, which means no limit.
    layout()->activate();
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void TForm1::PlaceFrame()
{
    // The position is the frame's, not the client area's, and the frame is
    // known only once a window manager has framed the shown window. Until it
    // is known, and until the frame is seen in its place (a window manager
    // still settling a new window may move it back), this looks again a
    // little later, for a few seconds at most.
    if (framePlaced_ || !isVisible() || windowHandle() == nullptr || windowState() != Qt::WindowNoState)
        return;
    // The margins are all zero until the window manager has framed the window, so a null value
    // here means that it is too early to judge the position.
    const QMargins frame = windowHandle()->frameMargins();
    // Once the frame has been seen in its place the search ends for good, so a user who moves the
    // window later does not have it pulled back.
    if (!frame.isNull() && frameGeometry().topLeft() == kPosition) {
        framePlaced_ = true;
        return;
    }
    if (!frame.isNull())
        move(kPosition);  // a shown window's position is its frame's
    // The counter is not reset between shows, so the 250 tries are one budget for the whole life
    // of the window. When they are used up the window stays where the window manager put it.
    if (framePlaceTries_++ < kFramePlaceTries)
        framePlaceTimer_.start(kFramePlaceRetryMs);
}

// Each show starts the search anew, unless an earlier one has succeeded. A window that was
// minimised or maximised during the search gets its next chance here, since PlaceFrame then
// returns without starting the timer.
void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    PlaceFrame();
}

// Connects controls and menu items to the methods below. The project's own controls take one
// handler each in an On... member, so a second assignment replaces the first, while Qt signals can
// have several receivers, as TrackBar1's have.
void TForm1::BindEvents()
{
    BitBtn1->OnClick = [this] { BitBtn1Click(); };
    BitBtn2->OnClick = [this] { BitBtn2Click(); };
    BitBtn3->OnClick = [this] { BitBtn3Click(); };
    BitBtn4->OnClick = [this] { BitBtn4Click(); };
    BitBtn5->OnClick = [this] { BitBtn5Click(); };
    BitBtn6->OnClick = [this] { BitBtn6Click(); };
    BitBtn7->OnClick = [this] { BitBtn7Click(); };
    TrackBar1->OnChange = [this] { TrackBar1OnChange(); };
    TrackBar2->OnChange = [this] { SpdOnChange(); };
    MaskEdit1->OnChange = [this] { MaskEditOnChange(); };
    connect(N4, &QAction::triggered, this, [this] { N4Click(); });
    connect(N8, &QAction::triggered, this, [this] { N8Click(); });
    connect(NextEventItem, &QAction::triggered, this, [this] { NextEventKey(); });
    connect(PreviousEventItem, &QAction::triggered, this, [this] { PreviousEventKey(); });
    connect(GoToTimeItem, &QAction::triggered, this, [this] { GoToTimeKey(); });
    // Both redraws are needed: the outline of the moving region and the hatching of the ignored
    // areas depend on this one item.
    connect(ShowRegionsItem, &QAction::toggled, this, [this] {
        ShowOutline();
        ShowMarks();
    });
    // Where the disabled filter is seen, it is said why, once a run.
    connect(EventsMenu, &QMenu::aboutToShow, this, [this] {
        // noLabelModel_ is set by ShowTimeline once the timeline has reported that labels cannot
        // be had; labelNoteShown_ then keeps the note from returning each time the menu opens.
        if (noLabelModel_ && !labelNoteShown_) {
            labelNoteShown_ = true;
            ShowNote(Tr(Text::NoLabelModel), TNote::kShownMs);
        }
    });
    connect(PeopleAndVehiclesItem, &QAction::toggled, this,
        [this](bool only) { timeline_.SetPeopleAndVehiclesOnly(only); });
    connect(EventsListItem, &QAction::triggered, this, [this] { EventsWindow->ShowBeside(); });
    connect(KeysItem, &QAction::triggered, this, [this] { KeysWindow->ShowBeside(); });
    Image1->OnDoubleClick = [this] { ToggleFullScreen(); };
    FullScreen->Picture->OnDoubleClick = [this] { ToggleFullScreen(); };
    // Its bar seeks as a user's move of TrackBar1 does, and follows TrackBar1 however it moves.
    FullScreen->OnSeek = [this](int position) { TrackBar1->ScrollTo(position); };
    FullScreen->OnClosed = [this] { LeaveFullScreen(); };
    FullScreen->OnResized = [this] { ShowFullScreenBar(); };
    // The full-screen strip has its own width and so its own list of spans; an x from it would
    // pick the wrong column in spans_.
    FullScreen->Strip->OnClick = [this](int x) { StripClick(x, fullScreenSpans_, *FullScreen->SeekBar); };
    // A step, a key or playback that moves TrackBar1 thus carries the full-screen bar along
    // without knowing about it.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { FullScreen->Follow(*TrackBar1); });
    connect(TrackBar1, &QSlider::rangeChanged, this, [this] { ShowFullScreenBar(); });
    connect(SearchAreaItem, &QAction::triggered, this, [this] {
        PictureMouse->Arm(TPictureMouse::Drag::Area);
        ShowNote(Tr(Text::DragAnArea), TNote::kShownMs);
    });
    connect(WholeViewItem, &QAction::triggered, this, [this] { timeline_.SetArea(std::nullopt); });
    connect(IgnoreAreaItem, &QAction::triggered, this, [this] {
        PictureMouse->Arm(TPictureMouse::Drag::Ignore);
        ShowNote(Tr(Text::DragAreaToIgnore), TNote::kShownMs);
    });
    connect(IgnoredAreasItem, &QAction::triggered, this, [this] {
        IgnoredWindow->show();
        IgnoredWindow->raise();
    });
    IgnoredWindow->OnRemove = [this](std::size_t index) {
        // The index comes from the window's list. If the timeline's list has become shorter
        // meanwhile, an index past its end is ignored.
        if (index >= timeline_.Data().ignored.size())
            return;
        // SetIgnored takes the complete new list, so adding or removing one area means copying the
        // present list and changing the copy.
        std::vector<core::PixelRect> areas = timeline_.Data().ignored;
        areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(index));
        SetIgnored(std::move(areas));
    };
    PictureMouse = new TPictureMouse(Image1);
    PictureMouse->PictureSize = [this] { return PictureSize(); };
    PictureMouse->ViewToPicture = [this](QPointF at) { return Image1->PicturePoint(at); };
    // The rectangle being dragged is kept in dragged_, since ShowMarks rebuilds all marks from
    // scratch and may also be called by the timeline in the middle of a drag.
    PictureMouse->OnDragging = [this](const std::optional<QRect>& r) {
        dragged_ = r;
        ShowMarks();
    };
    PictureMouse->OnDragged = [this](TPictureMouse::Drag kind, const core::PixelRect& r) {
        // A searched area replaces the one before, while an ignored area joins those already
        // there.
        if (kind == TPictureMouse::Drag::Area) {
            SearchWithin(r);
        } else {
            std::vector<core::PixelRect> areas = timeline_.Data().ignored;
            areas.push_back(r);
            SetIgnored(std::move(areas));
        }
    };
}

void TForm1::SetIgnored(std::vector<core::PixelRect> areas)
{
    // Kept and applied by the timeline's worker; a failure to keep them comes back as a note.
    timeline_.SetIgnored(std::move(areas));
    ShowNote(Tr(Text::ScanningWithoutIgnored), TNote::kShownMs);
}

// Runs on every timeline change, which during a scan is often; comparing first leaves the window's
// list alone unless the areas really differ.
void TForm1::ShowIgnored()
{
    const std::vector<core::PixelRect>& ignored = timeline_.Data().ignored;
    if (ignored != IgnoredWindow->Areas())
        IgnoredWindow->SetAreas(ignored);
}

// Gives an empty size unless a recording is loaded, so the startup picture in Image2 does not
// count as something to drag an area on. Callers test for the empty size.
QSize TForm1::PictureSize() const
{
    return State.LoadState == LoadStateValue::Loaded ? Image2->Picture().size() : QSize();
}

void TForm1::SearchWithin(const core::PixelRect& area)
{
    timeline_.SetArea(area);
    const QSize picture = PictureSize();
    // The search works on whole cells of the picture, so it can cover more than was dragged; the
    // user is told when that happened.
    if (core::CellsOf(area, picture.width(), picture.height()).widened)
        ShowNote(Tr(Text::AreaWidened), TNote::kShownMs);
}

// Gathers the running drag, the ignored areas and the searched area into one new set of marks and
// hands it over as a whole, so a mark that no longer applies disappears simply by not being added.
// Areas are kept in picture pixels and converted to Image1's size here.
void TForm1::ShowMarks()
{
    TImage::Marks marks;
    marks.drag = dragged_;
    const player::TimelineData& data = timeline_.Data();
    const QSize picture = PictureSize();
    // Only the hatching follows the menu item. A searched area is marked regardless of it, because
    // it limits which events are listed.
    if (ShowRegionsItem->isChecked() && !picture.isEmpty()) {
        for (const core::PixelRect& r : data.ignored)
            marks.hatched.push_back(TPictureMouse::ToWidget(r, Image1->size(), picture));
    }
    if (data.area && !picture.isEmpty()) {
        // The cells searched, which may reach past the area dragged.
        const core::AreaCells cells = core::CellsOf(*data.area, picture.width(), picture.height());
        // Should the area cover no cell, the dragged rectangle itself is drawn instead of empty
        // bounds.
        marks.area = TPictureMouse::ToWidget(cells.count > 0 ? cells.bounds : *data.area, Image1->size(), picture);
    }
    Image1->SetMarks(marks);
    WholeViewItem->setEnabled(data.area.has_value());
}

// Fills in the translated texts and the starting state. It runs last in the constructor because it
// touches controls and menu items made by the earlier steps.
void TForm1::FormCreate()
{
    Image1->DrawStretched(Image2->Picture());
    CreateDirectory(Paths().CaptureDir);
    // The delay runs against the slider: with the maximum 20 and the starting position 5 it is 15,
    // and moving the slider to the right makes it smaller, so play gets faster.
    State.PlayDelay = TrackBar2->Max() - TrackBar2->Position();
    setWindowTitle(Tr(Text::TavroPlayer));
    N1->setTitle(Tr(Text::About));
    N3->setTitle(Tr(Text::OtherFunctions));
    N4->setText(Tr(Text::SyncTime));
    N8->setText(Tr(Text::ExportVideo));
    N5->setText(Tr(Text::Version));
    N6->setText(Tr(Text::RightsNotice));
    N7->setText(Tr(Text::WebAddress));
    N6->setVisible(false);
    N7->setVisible(false);
    // The keys are shown beside the items, not bound to them: BindShortcuts
    // binds each once, window-wide.
    EventsMenu->setTitle(Tr(Text::Events));
    // Qt menus show what follows a tab in the column for shortcuts, so the key appears there
    // without being bound a second time. Two actions with the same shortcut in one window would be
    // ambiguous, and Qt would then trigger neither.
    const auto withKey = [](Text entry, const char* key) {
        return Tr(entry) + QLatin1Char('\t') +
            QKeySequence(QString::fromLatin1(key)).toString(QKeySequence::NativeText);
    };
    NextEventItem->setText(withKey(Text::NextEvent, "N"));
    PreviousEventItem->setText(withKey(Text::PreviousEvent, "P"));
    GoToTimeItem->setText(withKey(Text::GoToTime, "Ctrl+G"));
    ShowRegionsItem->setText(withKey(Text::ShowMovingRegions, "B"));
    SearchAreaItem->setText(Tr(Text::SearchWithinArea) + QLatin1Char('\t') + Tr(Text::ShiftDrag));
    WholeViewItem->setText(Tr(Text::WholeView));
    IgnoreAreaItem->setText(Tr(Text::IgnoreAnArea));
    IgnoredAreasItem->setText(Tr(Text::IgnoredAreas));
    EventsListItem->setText(withKey(Text::EventsList, "L"));
    PeopleAndVehiclesItem->setText(Tr(Text::PeopleAndVehiclesOnly));
    KeysItem->setText(Tr(Text::Keys));
    // Called here so that the status line has a text before any recording is opened.
    ShowEventsState();
    BitBtn1->SetCaption(Tr(Text::LoadFile));
    BitBtn2->SetCaption(Tr(Text::Play));
    BitBtn3->SetCaption(Tr(Text::Capture));
    BitBtn6->SetCaption(Tr(Text::OpenDirectory));
    BitBtn7->SetCaption(Tr(Text::Record));
    // The keys BindShortcuts gives these buttons.
    BitBtn1->setToolTip(Tr(Text::LoadFileTip));
    BitBtn2->setToolTip(Tr(Text::PlayTip));
    BitBtn4->setToolTip(Tr(Text::StepBackTip));
    BitBtn5->setToolTip(Tr(Text::StepForwardTip));
    Label8->SetCaption(Tr(Text::FileInformation));
    Label6->SetCaption(Tr(Text::LastFrame));
    Label7->SetCaption(Tr(Text::TotalFrame));
    Label9->SetCaption(Tr(Text::GoTo));
    MaskEdit1->SetText(QStringLiteral("0000000"));
    State.CaptureNoticeShown = 0;
}

// This handler and those after it only forward view_; the work and its checks are in the called
// functions, which reach this window's widgets through that bundle alone.
void TForm1::BitBtn1Click()
{
    OpenRecording(view_);
}
void TForm1::BitBtn2Click()
{
    PlayOrPause(view_);
}
void TForm1::BitBtn3Click()
{
    CapturePicture(view_);
}
void TForm1::BitBtn4Click()
{
    StepBack(view_);
}
void TForm1::BitBtn5Click()
{
    StepForward(view_);
}
void TForm1::BitBtn6Click()
{
    OpenPictureFolder();
}
void TForm1::BitBtn7Click()
{
    ToggleClipRecording(view_);
}
void TForm1::TrackBar1OnChange()
{
    SeekToTrackBar(view_);
}
void TForm1::SpdOnChange()
{
    SpeedChanged(view_);
}
void TForm1::MaskEditOnChange()
{
    GoToTypedFrame(view_);
}

void TForm1::N4Click()
{
    // The clock window is not created in this code, so the menu item does nothing while the
    // pointer is null.
    if (form2_ == nullptr)
        return;
    form2_->show();
    form2_->raise();
    form2_->activateWindow();
}

void TForm1::BindShortcuts()
{
    // Window-wide keys, each going through its control's handler and guards;
    // FormCreate names them in the buttons' tooltips.
    // A focused go-to box or track bar keeps its own keys (they override).
    std::vector<TKeysWindow::Row> rows;
    // One call does three things: it adds a row to the keys window, makes an action owned by the
    // form, and attaches it to the form. The last step also matters for full screen, which borrows
    // the form's action list. Two keys for one command, such as N and Ctrl+Right, are two calls
    // and give two rows.
    const auto bind = [this, &rows](const QKeySequence& keys, Text what, std::function<void()> run) {
        rows.emplace_back(keys, Tr(what));
        auto* action = new QAction(this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, std::move(run));
        addAction(action);
    };
    bind(QKeySequence(Qt::Key_Space), Text::KeyPlay, [this] { BitBtn2->click(); });
    bind(QKeySequence(Qt::Key_Left), Text::KeyStepBack, [this] { BitBtn4->click(); });
    bind(QKeySequence(Qt::Key_Right), Text::KeyStepForward, [this] { BitBtn5->click(); });
    bind(QKeySequence(Qt::Key_Home), Text::KeyFirstFrame, [this] { GoToFrame(view_, 0); });
    // With no frames, Total - 1 wraps past every frame and asks for nothing.
    bind(QKeySequence(Qt::Key_End), Text::KeyLastFrame, [this] { GoToFrame(view_, Total() - 1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_O), Text::KeyLoadFile, [this] { BitBtn1->click(); });
    // The timeline's keys go the same ways: the go-to path, a box's guard.
    bind(QKeySequence(Qt::Key_N), Text::NextEvent, [this] { NextEventKey(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Right), Text::NextEvent, [this] { NextEventKey(); });
    bind(QKeySequence(Qt::Key_P), Text::PreviousEvent, [this] { PreviousEventKey(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Left), Text::PreviousEvent, [this] { PreviousEventKey(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_G), Text::GoToTime, [this] { GoToTimeKey(); });
    bind(QKeySequence(Qt::Key_B), Text::ShowMovingRegions, [this] { ShowRegionsItem->toggle(); });
    bind(QKeySequence(Qt::Key_L), Text::EventsList, [this] { EventsWindow->ShowBeside(); });
    bind(QKeySequence(Qt::Key_F11), Text::KeyFullScreen, [this] { ToggleFullScreen(); });
    bind(QKeySequence(Qt::Key_Escape), Text::KeyLeaveFullScreen, [this] { LeaveFullScreen(); });
    // The key acts on the picture in view, which ZoomedPicture decides at the moment of the press.
    bind(QKeySequence(Qt::Key_1), Text::KeyZoomOneToOne, [this] { ZoomedPicture()->OneToOne(); });
    bind(QKeySequence(Qt::Key_0), Text::KeyZoomFit, [this] { ZoomedPicture()->FitView(); });
    KeysWindow->SetRows(rows,
        {{Tr(Text::MouseWheel), Tr(Text::MouseWheelZooms)}, {Tr(Text::MouseDrag), Tr(Text::MouseDragPans)},
            {Tr(Text::MouseDoubleClick), Tr(Text::KeyFullScreen)}});
    // Made once the keys are bound, so a focused list answers them too.
    EventsWindow = new TEventsWindow(this);
    // The rows are indexes into the timeline's events. They are turned into spans at once, so the
    // export works with copies and does not depend on how the list changes while it runs.
    EventsWindow->OnExport = [this](const std::vector<std::size_t>& rows) {
        const player::TimelineData& data = timeline_.Data();
        // The time of the event's first slot, or -1 when there is no record for that slot.
        const auto start = [&](std::size_t i) {
            const std::uint32_t first = data.events[i].firstSlot;
            return first < data.records.size() ? data.records[first].time : std::int64_t {-1};
        };
        std::vector<EventSpan> spans;
        // The previous start is that of the event before in the recording, not of the row chosen
        // before: with rows 2 and 5 selected, row 5 gets the start of event 4. The first event has
        // none.
        for (const std::size_t i : rows) {
            if (i < data.events.size())
                spans.push_back({data.events[i].firstSlot, data.events[i].lastSlot, start(i),
                    i > 0 ? std::optional(start(i - 1)) : std::nullopt});
        }
        ExportEvents(view_, spans);
    };
    EventsWindow->OnSaveSheet = [this] { SaveSheet(view_, timeline_.Data().area); };
    EventsWindow->OnChoose = [this](std::size_t index) {
        // The landing frames are looked up by event index. The check covers a choice made from a
        // list that is longer than the present data.
        const player::TimelineData& data = timeline_.Data();
        if (index < data.landings.size())
            GoToFrame(view_, data.landings[index]);
    };
}

// Connects the timeline's reports, the pointer over the bar and strip, and the thumbnail reader. A
// pointer move goes through PointAt, which asks for a frame; the picture arrives later in OnRead,
// which has to check again what the pointer is on.
void TForm1::BindTimeline()
{
    timeline_.OnChanged = [this] { ShowTimeline(); };
    timeline_.OnCacheDropped = [this] { ShowNote(Tr(Text::ScanCacheDropped), TNote::kShownMs); };
    timeline_.OnIgnoredError = [this](const std::string& error, bool saving) {
        ShowNote(Tr(saving ? Text::IgnoredNotKept : Text::IgnoredNotRead).arg(QString::fromStdString(error)),
            TNote::kShownMs);
    };
    pointerLeftTimer_.setSingleShot(true);
    connect(&pointerLeftTimer_, &QTimer::timeout, this, [this] {
        // When the pointer has only crossed from the bar to the strip, or back, it is still over
        // one of them and the thumbnail stays.
        if (TrackBar1->underMouse() || ActivityStrip->underMouse())
            return;
        // Clearing the frame also makes OnRead drop a picture that was requested before the
        // pointer left.
        pointedFrame_.reset();
        Thumbnail->hide();
    });
    ActivityStrip->OnClick = [this](int x) { ActivityStripClick(x); };
    TrackBar1->setMouseTracking(true);
    TrackBar1->OnPointerMove = [this](int x) { PointAt(x, false); };
    // The strip has the same left edge and width as TrackBar1, so its x can be used on the bar
    // unchanged; the flag tells PointAt to look for an event in that column.
    ActivityStrip->OnPointerMove = [this](int x) { PointAt(x, true); };
    TrackBar1->OnPointerLeave = [this] { PointerLeft(); };
    ActivityStrip->OnPointerLeave = [this] { PointerLeft(); };
    thumbnails_.OnRead = [this](std::uint32_t frame, const QImage& picture, const QString& caption) {
        if (!pointedFrame_)
            return;  // the pointer has left meanwhile
        // Above the bar, over the bottom of the picture, centred on the pointer.
        const QRect over(Image1->mapToGlobal(QPoint(0, 0)), Image1->size());
        // The horizontal place comes from the newest pointer position, not from the one at the
        // time of the request, so a slow read still appears under the pointer. The vertical place
        // is 3 pixels above the picture's last row.
        const QPoint anchor(TrackBar1->mapToGlobal(QPoint(pointerX_, 0)).x(), over.bottom() - 3);
        // An event's peak frame: its region outlined on the popup's own copy, and the event named.
        QImage shown = picture;
        QString text = caption;
        const player::TimelineData& data = timeline_.Data();
        // The frame is compared with the event's peak because the pointer may have moved onto an
        // event after another frame was requested; that frame must not get the event's outline or
        // name.
        if (pointedEvent_ && *pointedEvent_ < data.events.size() && data.events[*pointedEvent_].peakSlot == frame) {
            // The outline is asked for in the thumbnail's own size, so it needs no scaling before
            // it is drawn.
            if (const auto r =
                    core::RegionOutline(data.ShownRecords(), data.events, frame, shown.width(), shown.height());
                r && !shown.isNull()) {
                QPainter painter(&shown);
                DrawOutline(painter, QRect(r->x, r->y, r->width, r->height));
            }
            text = player::EventCaption(data, *pointedEvent_);
        }
        // What the strip shows there, on a second line.
        if (pointerX_ >= 0 && static_cast<std::size_t>(pointerX_) < spans_.size()) {
            // There is one span per strip column, so the pointer's x serves directly as the index.
            const QString named = player::ColumnCaption(timeline_.Data(), spans_[static_cast<std::size_t>(pointerX_)]);
            if (!named.isEmpty())
                text += QLatin1Char('\n') + named;
        }
        Thumbnail->Show(shown, text, anchor, over, frame);
    };
}

// Runs both after a successful load and when nothing is loaded any more. It first clears what
// belonged to the previous recording, a time still waiting for its answer included, then either
// stops the timeline and thumbnails or starts them on the new path.
void TForm1::RecordingOpened()
{
    // Whatever ran for the recording before is let go, without waiting for it.
    pendingTime_.reset();
    pointedFrame_.reset();
    Thumbnail->hide();
    Note->hide();
    // Another recording is seen whole first.
    Image1->FitView();
    FullScreen->Picture->FitView();
    if (State.LoadState != LoadStateValue::Loaded) {
        EventsWindow->SetRecording({});
        timeline_.Stop();
        thumbnails_.Close();
        setWindowTitle(Tr(Text::TavroPlayer));
        // With the timeline stopped, this redraws the strips, marks and menu state without a
        // recording.
        ShowTimeline();
        return;
    }
    // The path is kept as bytes; decodeName turns them into text by the system's file name
    // encoding, for display only. The byte form is what goes to the timeline and the thumbnails.
    const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(State.RecordingPath))).fileName();
    setWindowTitle(name + QStringLiteral(" \u2014 ") + Tr(Text::TavroPlayer));
    // The mode is remembered per recording, so that the menu state and the notes on N and P
    // describe how this one was opened, even if scanMode_ changes afterwards.
    openedScanMode_ = scanMode_;
    timeline_.Start(State.RecordingPath, Total(), scanMode_);
    EventsWindow->SetRecording(State.RecordingPath);
    thumbnails_.Open(State.RecordingPath);
    ShowTimeline();
}

// The single place that brings the window up to date with the timeline. It is called for each
// change the timeline reports and directly by RecordingOpened, so everything in it must be fit to
// run often and with no recording loaded.
void TForm1::ShowTimeline()
{
    const player::TimelineData& data = timeline_.Data();
    // The spans depend only on the frame total and the bar's maximum, as this strip's width is
    // fixed. They are computed again only when one of the two differs, while the columns drawn
    // from them are renewed on every call.
    if (spansFor_ != std::pair(data.total, TrackBar1->Max())) {
        spans_ = player::ColumnSpans(*TrackBar1, ActivityStrip->width(), data.total);
        spansFor_ = {data.total, TrackBar1->Max()};
    }
    ActivityStrip->SetColumns(core::StripColumns(spans_, data.ShownRecords(), data.events, data.preview));
    // A time typed in GoToTimeKey before the recording's times were known waits in pendingTime_
    // and is answered here as soon as they are.
    if (pendingTime_ && data.timesKnown) {
        // Taken out and cleared before it is acted on, so it is answered once even if going to the
        // frame leads to another timeline change.
        const QString text = *pendingTime_;
        pendingTime_.reset();
        // The box has closed meanwhile: a refusal can only be a note now.
        const QString refusal = player::TimeRefusal(data, text, State.ShownFrame);
        if (!refusal.isEmpty())
            ShowNote(refusal, kStepNoteMs);
        else
            GoToTimeGoal(player::FindTime(data, text, State.ShownFrame));
    }
    if (!data.labelsUnavailable.empty() && !noLabelModel_) {
        // Set before the item is unchecked: unchecking fires toggled, which calls the timeline,
        // and a report from there would find this block already done. Nothing here clears the flag
        // again, so the item stays disabled for later recordings too.
        noLabelModel_ = true;
        PeopleAndVehiclesItem->setChecked(false);
    }
    ShowEventsState();
    ShowOutline();
    ShowFullScreenBar();
    ShowMarks();
    ShowIgnored();
    EventsWindow->SetEvents(data);
}

void TForm1::ShowFullScreenBar()
{
    // Hidden, it is brought up to date as it is shown.
    if (!FullScreen->isVisible())
        return;
    FullScreen->Follow(*TrackBar1);
    const player::TimelineData& data = timeline_.Data();
    // Unlike the main strip, this one can change its width, so the width is part of the key: the
    // same recording at 1280 and at 1920 columns needs different spans.
    const std::tuple key(data.total, TrackBar1->Max(), FullScreen->Strip->width());
    if (fullScreenSpansFor_ != key) {
        fullScreenSpans_ = player::ColumnSpans(*FullScreen->SeekBar, FullScreen->Strip->width(), data.total);
        fullScreenSpansFor_ = key;
    }
    FullScreen->Strip->SetColumns(core::StripColumns(fullScreenSpans_, data.records, data.events, data.preview));
}

// Lets the zoom keys serve both windows: the full-screen picture while it is visible, otherwise
// Image1. Each keeps its own zoom.
TPictureView* TForm1::ZoomedPicture() const
{
    return FullScreen->isVisible() ? FullScreen->Picture : Image1;
}

// Enters full screen, or leaves it when it is already shown. Entering again does not pile up
// actions, since a QWidget holds an action only once.
void TForm1::ToggleFullScreen()
{
    if (FullScreen->isVisible()) {
        LeaveFullScreen();
        return;
    }
    // The thumbnail is a window of its own, placed over Image1, and would otherwise be left
    // behind.
    Thumbnail->hide();
    // It answers the same keys: each action counts in either window. Added
    // here, so a key bound after BindShortcuts counts there too.
    FullScreen->addActions(actions());
    FullScreen->setWindowTitle(windowTitle());  // the recording's name, for the task list
    FullScreen->Enter();
    // Has to come after Enter: this call does nothing while the window is hidden, and ShowOutline
    // gives the full-screen picture an outline only when it is visible.
    ShowFullScreenBar();
    ShowOutline();
}

void TForm1::LeaveFullScreen()
{
    // Escape is bound window-wide and so also arrives when full screen is not on; it must then not
    // raise or activate anything.
    if (!FullScreen->isVisible())
        return;
    FullScreen->Leave();
    raise();
    activateWindow();
}

// Finds the moving region for the shown frame and gives it to Image1, to the full-screen picture,
// and the frame number to the events list. It runs for each shown frame as well as for timeline
// changes. With the item unchecked or no recording loaded the outline stays empty, which erases
// the one before.
void TForm1::ShowOutline()
{
    std::optional<QRect> outline;
    if (ShowRegionsItem->isChecked() && State.LoadState == LoadStateValue::Loaded) {
        const player::TimelineData& data = timeline_.Data();
        // The region is asked for in Image1's widget size here, and again in the picture's own
        // size for full screen, because the two views need different coordinates.
        if (const auto r = core::RegionOutline(
                data.ShownRecords(), data.events, State.ShownFrame, Image1->width(), Image1->height()))
            outline = QRect(r->x, r->y, r->width, r->height);
    }
    Image1->SetOutline(outline);
    // The full-screen picture's in the picture's own pixels.
    std::optional<QRectF> onPicture;
    if (outline && FullScreen->isVisible()) {
        const QImage& picture = Image2->Picture();
        const player::TimelineData& data = timeline_.Data();
        if (const auto r =
                core::RegionOutline(data.records, data.events, State.ShownFrame, picture.width(), picture.height()))
            onPicture = QRectF(r->x, r->y, r->width, r->height);
    }
    FullScreen->Picture->SetOutline(onPicture);
    // EventsWindow is created later than the other widgets, in BindShortcuts, so it may still be
    // null here.
    if (EventsWindow != nullptr)
        EventsWindow->SetShownFrame(State.ShownFrame);
}

void TForm1::ShowEventsState()
{
    const player::TimelineData& data = timeline_.Data();
    // The order of the cases matters: a recording opened with scanning off is also not scanned,
    // and would otherwise show a percentage that never moves. The percentage is records over
    // total, so 225000 of 900000 gives 25; the product is taken in 64 bits, and a total of zero
    // skips the division.
    QString state;
    if (State.LoadState == LoadStateValue::Loaded && openedScanMode_ == ScanMode::Off)
        state = Tr(Text::NotScanned);
    else if (State.LoadState == LoadStateValue::Loaded && !data.scanned && data.total > 0)
        state = Tr(Text::Scanning).arg(static_cast<int>(100 * std::uint64_t {data.records.size()} / data.total));
    else if (data.events.size() == 1)
        state = Tr(data.area ? Text::EventsWithinAreaOne : Text::EventCountOne);
    else
        state = Tr(data.area ? Text::EventsWithinArea : Text::EventCount).arg(data.events.size());
    EventsStateItem->setText(state);
    PeopleAndVehiclesItem->setEnabled(!noLabelModel_);
}

// Shows a short message in a band that hides neither the picture nor the bar. In full screen the
// band is the full-screen window's, since the main window is then covered.
void TForm1::ShowNote(const QString& text, int shownMs)
{
    if (FullScreen->isVisible()) {
        const QRect band = FullScreen->NoteBand();
        Note->Show(text, band.bottomLeft() + QPoint(0, 1), band, shownMs);
        return;
    }
    // The rows between Panel1 and TrackBar1: neither is covered.
    const int top = Panel1->geometry().bottom() + 1;
    // QRect's bottom is its last row, not the one after. Panel1 at 2 with height 494 ends at row
    // 495, so top is 496, and the bar at 512 leaves a band of 16 rows. For the same reason the
    // anchor below adds 1 to reach the first row under the band.
    const QRect band(centralWidget()->mapToGlobal(QPoint(0, top)), QSize(TrackBar1->width(), TrackBar1->y() - top));
    Note->Show(text, band.bottomLeft() + QPoint(0, 1), band, shownMs);
}

// Goes to the next event, or says why there is none. While the scan is still running the answer is
// only provisional, so the note then gives the percentage scanned instead of a final no.
void TForm1::NextEventKey()
{
    if (player::GoToNextEvent(view_, timeline_))
        return;
    const player::TimelineData& data = timeline_.Data();
    if (openedScanMode_ == ScanMode::Off)
        ShowNote(Tr(Text::NotScanned), kStepNoteMs);
    else if (!data.scanned && data.total > 0)
        ShowNote(
            Tr(Text::NoLaterEventYet).arg(static_cast<int>(100 * std::uint64_t {data.records.size()} / data.total)),
            kStepNoteMs);
    else
        ShowNote(Tr(Text::NoLaterEvent), kStepNoteMs);
}

void TForm1::PreviousEventKey()
{
    if (player::GoToPreviousEvent(view_, timeline_))
        return;
    ShowNote(Tr(openedScanMode_ == ScanMode::Off ? Text::NotScanned : Text::NoEarlierEvent), kStepNoteMs);
}

void TForm1::GoToTimeKey()
{
    // With no recording open there is no time to go to, and the question is not asked.
    if (!LoadGuard(view_))
        return;
    // Handed to the box so that an entry can be refused while it is still open and correctable. It
    // reads the timeline afresh each time, as the scan goes on meanwhile.
    const auto refuse = [this](const QString& text) {
        return player::TimeRefusal(timeline_.Data(), text, State.ShownFrame);
    };
    const std::optional<QString> text = AskText(this, Tr(Text::TavroPlayer), Tr(Text::GoToTimeAsk), refuse);
    if (!text)
        return;
    // Looked up only after the box has closed, with the data and shown frame of that moment.
    const player::TimeGoal goal = player::FindTime(timeline_.Data(), *text, State.ShownFrame);
    // The times are not read yet, so the text is kept for ShowTimeline to answer. A newer entry
    // replaces it, and opening another recording drops it.
    if (goal.answer == player::TimeAnswer::NotKnown) {
        pendingTime_ = *text;
        return;
    }
    GoToTimeGoal(goal);
}

// Shared by the direct answer in GoToTimeKey and the delayed one in ShowTimeline, so both move and
// explain in the same way.
void TForm1::GoToTimeGoal(const player::TimeGoal& goal)
{
    player::GoToTime(view_, goal);
    if (const QString note = player::TimeNote(goal); !note.isEmpty())
        ShowNote(note, kStepNoteMs);
}

void TForm1::ActivityStripClick(int x)
{
    StripClick(x, spans_, *TrackBar1);
}

// Serves both strips: the caller passes the spans and the bar that belong to the strip clicked,
// because x means a different frame in each.
void TForm1::StripClick(int x, const std::vector<core::FrameSpan>& spans, const TTrackBar& bar)
{
    // An event's columns go to where it starts to show, as N does; the rest seeks as the bar does.
    if (x >= 0 && static_cast<std::size_t>(x) < spans.size() && State.LoadState == LoadStateValue::Loaded) {
        if (const auto event = player::EventIn(timeline_.Data(), spans[static_cast<std::size_t>(x)])) {
            GoToFrame(view_, timeline_.Data().landings[*event]);
            return;
        }
    }
    // The given bar only translates x into a position; TrackBar1 is the one moved, because seeking
    // hangs on it and the full-screen bar follows it.
    TrackBar1->ScrollTo(bar.PositionAtX(x));
}

void TForm1::PointAt(int x, bool overStrip)
{
    // The zero test also protects Total() - 1 below, which would wrap round to a huge frame
    // number.
    if (State.LoadState != LoadStateValue::Loaded || Total() == 0)
        return;
    // Stored before the early return below, so that a picture still being read is placed at the
    // newest pointer position.
    pointerX_ = x;
    // One bar position stands for two frames: position 10 is frame 20. With 20 frames in all that
    // would be one too far, so it is held to the last frame, 19.
    auto frame = std::min<std::uint32_t>(2U * static_cast<std::uint32_t>(TrackBar1->PositionAtX(x)), Total() - 1);
    pointedEvent_.reset();
    if (overStrip && x >= 0 && static_cast<std::size_t>(x) < spans_.size()) {
        if (const auto event = player::EventIn(timeline_.Data(), spans_[static_cast<std::size_t>(x)])) {
            pointedEvent_ = event;
            // Over an event's columns the frame with its peak is shown instead of the one under
            // the pointer, which gives the same picture across the whole width of the event.
            frame = timeline_.Data().events[*event].peakSlot;
        }
    }
    // Moving within the same two frames or the same event asks for nothing new.
    if (pointedFrame_ == frame)
        return;
    pointedFrame_ = frame;
    thumbnails_.Request(frame);
}

void TForm1::PointerLeft()
{
    // Moving from the bar onto the strip below leaves one and enters the
    // other: look once both events are through.
    pointerLeftTimer_.start(0);
}

void TForm1::N8Click()
{
    ExportVideo(view_);
}

// Opens a file named from outside the load dialog, as a drop does. While BitBtn1 is disabled the
// request is ignored without a message. A relative name is joined to the current directory: rec/a
// under /data becomes /data/rec/a.
void TForm1::OpenFile(const std::string& path)
{
    // As absolute as the dialog's answer, so INDEX.CFG is looked for beside it.
    if (BitBtn1->isEnabled())
        OpenRecordingFile(view_, path.starts_with('/') ? path : CurrentDirectory() + "/" + path);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers the drop only if the enter event was accepted, so an unsuitable drag is turned
    // away here and the user sees it before letting go.
    if (BitBtn1->isEnabled() && DroppedFile(event->mimeData()))
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    // The data is examined again rather than remembered from the enter event. OpenFile repeats the
    // button test too, since the state can change while the drag is over the window.
    if (const std::optional<std::string> file = DroppedFile(event->mimeData())) {
        event->acceptProposedAction();
        OpenFile(*file);
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A play run is a loop on the stack below this event: end it, then the program.
    AbandonPlay(view_);
    // The timeline and the thumbnails are stopped before their popups are hidden, as a thumbnail
    // arriving afterwards would show the popup again.
    timeline_.Stop();
    thumbnails_.Close();
    Thumbnail->hide();
    Note->hide();
    event->accept();
    // Asked for explicitly, because other windows, such as the clock window, may still be open and
    // would keep the program running after this one has closed.
    QCoreApplication::quit();
}

}  // namespace app
