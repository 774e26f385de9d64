import QtQuick
import QtQuick.Layouts
import Orvanta.Ui
import Orvanta.Views
import Orvanta.Services

// How many tracks are stored for offline playback; nothing while there are none.
RowLayout {
    readonly property int count: OfflineLibrary.downloadedCount
    visible: count > 0
    spacing: 8
    Icon { name: "offline-pin"; size: 16; color: Theme.accent }
    StyledText {
        text: "Скачано " + parent.count
        textStyle: Theme.body(11.5, { color: Theme.muted, tabular: true })
        // Plain text is not exposed to assistive technology in Qt 6.4 unless it says so.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
