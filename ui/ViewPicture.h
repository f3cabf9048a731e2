// What the main view shows, and how it is drawn: the background, the player
// and recorder boxes, the waveform line, the selection and the position
// marker. CKestraView keeps one ViewPicture up to date from the frame's
// messages and the mouse and paints it on every update; the benchmark paints
// one directly.
//
// Positions are in waveform coordinates (0 is the start of the waveform,
// scrollX the left edge of the window) unless said otherwise.
#pragma once

#include "ui/WaveformLine.h"

#include <QString>

#include <span>

class QPainter;

struct ViewPicture {
    enum PlayerState { Playing = 0, PlayerPaused = 1, PlayerStopped = 2, PlayerReady = 3 };
    enum RecorderState { Recording = 0, RecorderPaused = 1, RecorderReady = 3, RecorderIdle = 4 };

    // Fixed places: the waveform band y 20 ... 100, the boxes y 108 ... 164.
    static constexpr WaveformBand kBand { 60, 40 };
    static constexpr int kBoxCentreY = 136;
    static constexpr int kBoxHalfHeight = 28;

    int clientWidth = -1;
    int scrollX = 0;
    int totalWidth = 0;
    bool waveformShown = false; // never goes back to false
    int selAnchorX = -1;
    int selEndX = -1;
    bool hasSelection = false;
    int markerX = 0;
    int playerState = PlayerReady;
    int recorderState = RecorderReady;
    QString playerText;
    QString recorderText;

    // The selection's columns as drawn: from the smaller end to the larger,
    // held within the waveform.
    int selectionLeft() const;
    int selectionRight() const;
};

// The view's colours.
namespace view_colours {
inline constexpr unsigned kBackground = 0xFFCBE1FC;
inline constexpr unsigned kBoxOutline = 0xFF00008B;
inline constexpr unsigned kMarker = 0xB4E79492;
inline constexpr unsigned kSelection = 0x323030F8;
inline constexpr unsigned kText = 0xFFE79492;
inline constexpr unsigned kTextShadow = 0xFF000000;
}

// Paints `picture` over a client area of picture.clientWidth × height, the
// waveform's columns taken from `samples`. Sets the recorder's and player's
// ready texts when their state asks for them, as the boxes show them.
void paintView(QPainter& painter, ViewPicture& picture, std::span<const float> samples, int height);
