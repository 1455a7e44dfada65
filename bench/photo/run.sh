#!/usr/bin/env bash
# The demo headline against POV-Ray: the same assembly, camera, area light,
# sky (as 16 lights) and reflective floor rendered by POV-Ray on one thread
# at the headline's size; prints POV-Ray's render time. The headline's own
# time is the one the demo reports ("ray traces the headline on one thread
# in ... s").
#
#   bench/photo/run.sh [width height]      (default 1280 960)
set -euo pipefail
cd "$(dirname "$0")/../.."
W=${1:-1280}
H=${2:-960}
OUT=$(mktemp -d /tmp/quarn-photo-pov-XXXXXX)
OCCT="-lTKernel -lTKMath -lTKG2d -lTKG3d -lTKGeomBase -lTKBRep -lTKGeomAlgo -lTKTopAlgo -lTKPrim -lTKMesh
      -lTKShHealing -lTKXSBase -lTKSTEP -lTKSTEPBase -lTKSTEPAttr -lTKSTEP209 -lTKIGES"
c++ -O2 -w -std=c++20 -I platform/modeller -I /usr/include/opencascade bench/photo/photo_pov.cpp \
  platform/modeller/*.cpp $OCCT -o "$OUT/photo_pov"
"$OUT/photo_pov" /usr/share/opencascade/data/step/linkrods.step "$OUT/headline.pov"
start=$(date +%s.%N)
povray +I"$OUT/headline.pov" +O"$OUT/headline.png" +W"$W" +H"$H" -D +WT1 +A0.3 -GA File_Gamma=1.0 >/dev/null 2>"$OUT/povray.log"
end=$(date +%s.%N)
echo "POV-Ray, one thread, ${W} x ${H}, anti-aliased: $(echo "$end - $start" | bc) s ($OUT/headline.png)"
