import QtQuick
import Mossbridge.Ui

// A symbol of the onboarding views, tinted: the icon theme's symbolic icon or the packaged SVG.
SymbolImage {
    property color tint: "white"
    property int size: 20

    implicitWidth: size
    implicitHeight: size
    color: tint
}
