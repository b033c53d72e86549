#include "DemoDb.h"
#include "TerminalSim.h"

#include <gtest/gtest.h>

// The demo pictures must look alike to the simulated terminal only where a near-duplicate was
// planted: the copy scores well above the default threshold, different faces well below it.
TEST(DemoPhotos, OnlyPlantedCopiesLookAlike)
{
    QList<QByteArray> faces;
    for (quint32 seed = 1; seed <= 30; ++seed)
        faces << demoPhoto(seed);
    double highestOther = 0;
    for (qsizetype a = 0; a < faces.size(); ++a)
        for (qsizetype b = a + 1; b < faces.size(); ++b)
            highestOther = std::max(highestOther, TerminalSim::photoSimilarity(faces[a], faces[b]));
    EXPECT_LT(highestOther, 0.85);
    for (quint32 noise : {1u, 19u, 123u})
        EXPECT_GE(TerminalSim::photoSimilarity(faces[4], demoPhoto(5, noise)), 0.95) << noise;
}
