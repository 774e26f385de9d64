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
    }
}
