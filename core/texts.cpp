/*
 * Looks up user-visible texts in two constant tables of Chinese and English pairs. An enum entry's
 * numeric value is its row number, so rows and enum entries have to keep the same order. TextOf
 * takes the language from its caller at each call, while SyncTextOf has no such choice. Nothing is
 * built at run time: callers get pointers to string literals, which stay valid for the whole run
 * and must not be freed.
 */
#include "core/texts.h"

namespace core {

// A row is found by position alone: Text::GoTo is 12, so it reads the thirteenth row. The declared
// size can't reveal two swapped rows, which would compile and show the wrong text. Markers such as
// %1 are returned unfilled, so both members of a row need the same set; the lone % in "%1 %" is a
// plain percent sign.
const TextPair TextTable[] = {
    {"Tavro播放器", "Tavro Player"},
    {"播      放", "Play"},
    {"暂      停", "Pause"},
    {"加载文件", "Load File"},
    {"提取图片", "Capture"},
    {"打开图片库", "Open directory"},
    {"录制", "Record"},
    {"停止", "Stop"},
    {"录像文件信息", "File information"},
    {"最后帧", "Last frame"},
    {"总帧数", "Total frame"},
    {"图片存储于：", "Picture save to: "},
    {"跳转至", "GoTo"},
    {"关于", "About"},
    {"其他功能", "Other functions"},
    {"同步时间", "Sync time"},
    {"版本:V2.8(2010/04/02)", "Version:V2.8 (2010/04/02)"},
    {"版权所有：Tavro 保留所有权利", "Copyright: Tavro, all rights reserved"},
    {"http://www.tavro.invalid", "http://www.tavro.invalid"},
    {"你还没加载文件呢！", "Please Load file!"},
    {"播放完成！", "play finished!"},
    {"录像文件打开错误！", "file error!"},
    {"录制文件无法建立！", "Can't create the clip file!"},
    {"录制已停止：录制文件写入失败！", "Clip recording stopped: the clip file can't be written!"},
    {"图片保存失败！", "Picture not saved!"},
    {"工作目录不存在！", "The working folder can't be found!"},
    {"导出视频…", "Export video…"},
    {"视频存储于：", "Video saved to: "},
    {"跳过的损坏帧数：", "Damaged frames left out: "},
    {"文件已存在：", "The file already exists: "},
    {"视频不能覆盖它所来自的录像文件：", "The video can't replace the recording it is made from: "},
    {"磁盘空间不足，视频未保存：", "Not enough space, the video is not saved: "},
    {"视频无法写入：", "The video can't be written: "},
    {"录像文件无法读取：", "The recording can't be read: "},
    {"视频文件名须以 .mp4、.mkv 或 .avi 结尾：", "Give the video a name ending in .mp4, .mkv or .avi: "},
    {"录像中没有可导出的帧：", "The recording holds no frame to export: "},
    {"加载文件（Ctrl+O）", "Load File (Ctrl+O)"},
    {"播放（空格键）", "Play (Space)"},
    {"暂停（空格键）", "Pause (Space)"},
    {"后退一帧（左方向键）", "One frame back (Left)"},
    {"前进一帧（右方向键）", "One frame forward (Right)"},
    {"跳转到录制时间（9:30、9:30:00、2024/05/06 09:30:00）、画面上的帧号（#1258）或槽位号（1258）：",
        "Go to a recorded time (9:30, 9:30:00, 2024/05/06 09:30:00), the frame number shown (#1258) or a slot "
        "(1258):"},
    {"无法识别的时间，请输入 9:30、9:30:00、2024/05/06 09:30:00、#帧号 或槽位号，而不是：",
        "Not a time: give 9:30, 9:30:00, 2024/05/06 09:30:00, #frame-number or a slot, not: "},
    {"该时间不在录像中。录像从 %1 录到 %2，没有 %3 的画面。",
        "That time is not in the recording. It runs from %1 to %2; nothing was recorded at %3."},
    {"保存的扫描结果属于另一个同样大小和时间的录像，正在重新扫描",
        "The saved scan was of another recording of the same size and time: scanning again"},
    {"事件", "Events"},
    {"下一个事件", "Next event"},
    {"上一个事件", "Previous event"},
    {"跳转到时间…", "Go to time…"},
    {"快捷键…", "Keys…"},
    {"1 个事件", "1 event"},
    {"%1 个事件", "%1 events"},
    {"正在扫描… %1 %", "Scanning… %1 %"},
    {"未扫描", "Not scanned"},
    {"快捷键", "Keys"},
    {"播放或暂停", "Play or pause"},
    {"后退一帧", "One frame back"},
    {"前进一帧", "One frame forward"},
    {"第一帧", "First frame"},
    {"最后一帧", "Last frame"},
    {"加载文件", "Load a recording"},
    {"此帧之后没有事件", "No event after this frame"},
    {"此帧之后暂无事件：扫描进度 %1 %", "No event after this frame yet: the scan is at %1 %"},
    {"此帧之前没有事件", "No event before this frame"},
    {"%1 没有画面：录像从 %2 暂停到 %3", "no frame at %1: the recording pauses from %2 to %3"},
    {"没有帧号为 #%1 的帧", "No frame is numbered #%1"},
    {"显示运动区域", "Show moving regions"},
    {"事件 %1，%2–%3，占画面 %4 %", "event %1, %2–%3, %4 % of the view"},
    {"%1 光线变化", "light changed at %1"},
    {"暂停 %1（%2 → %3）", "paused %1 (%2 → %3)"},
    {"尚未扫描", "not scanned yet"},
    {"%1 秒", "%1 s"},
    {"%1 分钟", "%1 min"},
    {"%1 小时 %2 分钟", "%1 h %2 min"},
    {"事件 %1 · %2–%3", "event %1 · %2–%3"},
    {"事件列表…", "Events list…"},
    {"事件：%1", "Events: %1"},
    {"开始", "Start"},
    {"时长", "Duration"},
    {"占画面", "Share of the view"},
    {"类别", "Kind"},
    {"导出…", "Export…"},
    {"导出所选", "Export selected"},
    {"选择存放视频的文件夹", "Choose a folder for the videos"},
};

// The Chinese member has to stay although SyncTextOf skips it: a row with a single string would
// fill `chinese` and leave `english` null. The fourth row starts with a comma because it continues
// a sentence.
const TextPair SyncTextTable[] = {
    {"Tavro播放器", "Tavro Player"},
    {"时间传递", "Express time"},
    {"时间传输至：", "Time sync to: "},
    {",请尽快将SD卡插入TavrO中同步时间!", ", Insert the SD Card into the Tavro for time sync up!"},
    {"文件不能建立，请确定选择的磁盘驱动器是否正确！", "Can't create the file, please check your disc!"},
};

const char* TextOf(Language language, Text entry)
{
    // No range check is made, so `entry` must be below Text::Count, which is one past the last
    // declared row.
    const TextPair& pair = TextTable[static_cast<int>(entry)];
    // The member is chosen by name because the orders differ: Language::English is 0, but
    // `english` comes second in the pair. Any value other than Chinese gives English.
    return language == Language::Chinese ? pair.chinese : pair.english;
}

const char* SyncTextOf(SyncText entry)
{
    // SyncText::Count is no valid argument here either.
    return SyncTextTable[static_cast<int>(entry)].english;
}

}  // namespace core
