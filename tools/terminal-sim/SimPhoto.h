#pragma once

// The simulated terminal's view of pictures: decoding what a client sends and the score of
// "/photoComparison" (TerminalSim::photoSimilarity). Private to the simulator.

#include "SimReply.h"

#include <QByteArray>
#include <QImage>

namespace vlsim {

// A null image when the bytes are not a picture Qt can decode.
QImage decodePicture(const QByteArray& bytes);
// What the state keeps of a stored picture: its size in bytes and pixels.
Json pictureJson(const QByteArray& bytes, const QImage& image);

}  // namespace vlsim
