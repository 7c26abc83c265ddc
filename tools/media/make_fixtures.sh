#!/usr/bin/env bash
# Generates the media fixtures of the embedded network: an HLS stream of about 30 s (two video
# variants with audio, an audio-only variant and one WebVTT subtitle rendition) and two MP4 ad
# clips of 10 s and 15 s. Everything is drawn here (test patterns, tones, drawn text); nothing is
# copied. The outputs are committed, so no build and no test needs ffmpeg:
#
#   tools/media/make_fixtures.sh [OUT_DIR]      (default: sandbox/media)
#
# The subtitle segments carry X-TIMESTAMP-MAP against the first video PTS of the transport
# streams, which is probed after encoding. The streams start at a non-zero PTS (the offset below)
# and the segments use three different but equivalent mappings, so that a reader that ignores
# the map, or the first PTS, places the cues at the wrong seconds.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-$ROOT/sandbox/media}
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
DURATION=30
SEGMENT=6
FPS=25
TS_OFFSET=10 # seconds added to every PTS of the stream

command -v ffmpeg >/dev/null || { echo "needs ffmpeg (apt-get install ffmpeg)" >&2; exit 1; }
[ -f "$FONT" ] || { echo "needs $FONT (apt-get install fonts-dejavu-core)" >&2; exit 1; }

rm -rf "$OUT/hls" "$OUT/ads"
mkdir -p "$OUT/hls/v360" "$OUT/hls/v540" "$OUT/hls/audio" "$OUT/hls/subs" "$OUT/ads"

FF=(ffmpeg -hide_banner -loglevel error -y)
# Key frames exactly on segment boundaries, so every variant cuts at the same times.
GOP=(-g $((SEGMENT * FPS)) -keyint_min $((SEGMENT * FPS)) -sc_threshold 0)

# The picture: a moving test pattern with the variant's name and the running time drawn on it.
video_source() { # NAME W H SECONDS
    echo "testsrc2=size=$2x$3:rate=$FPS:duration=$4,drawtext=fontfile=$FONT:fontsize=$(($3 / 12)):fontcolor=white:box=1:boxcolor=black@0.6:x=(w-tw)/2:y=h/8:text='$1',drawtext=fontfile=$FONT:fontsize=$(($3 / 9)):fontcolor=yellow:box=1:boxcolor=black@0.6:x=(w-tw)/2:y=h-h/4:text='%{pts\:hms}'"
}
# The sound: a tone that steps up every segment, so a skipped segment is audible.
audio_source() { # SECONDS
    echo "aevalsrc=0.3*sin(2*PI*(440+110*floor(t/$SEGMENT))*t):s=48000:d=$1"
}

hls_variant() { # DIR W H VIDEO_KBPS
    "${FF[@]}" -f lavfi -i "$(video_source "ZRP test ${3}p" "$2" "$3" $DURATION)" \
        -f lavfi -i "$(audio_source $DURATION)" \
        -c:v libx264 -profile:v main -level 3.1 -pix_fmt yuv420p -preset veryfast "${GOP[@]}" \
        -b:v "${4}k" -maxrate "$(($4 * 3 / 2))k" -bufsize "$(($4 * 2))k" \
        -c:a aac -b:a 48k -ac 2 -output_ts_offset $TS_OFFSET \
        -f hls -hls_time $SEGMENT -hls_playlist_type vod -hls_list_size 0 \
        -hls_segment_filename "$OUT/hls/$1/seg%d.ts" "$OUT/hls/$1/index.m3u8"
}

hls_variant v360 640 360 220
hls_variant v540 960 540 360
"${FF[@]}" -f lavfi -i "$(audio_source $DURATION)" -c:a aac -b:a 48k -ac 2 -t $DURATION -output_ts_offset $TS_OFFSET \
    -f hls -hls_time $SEGMENT -hls_playlist_type vod -hls_list_size 0 \
    -hls_segment_filename "$OUT/hls/audio/seg%d.ts" "$OUT/hls/audio/index.m3u8"

# The first video PTS (90 kHz) of the first segment: the origin of the content's timeline.
FIRST_PTS=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 \
    -read_intervals "%+#1" "$OUT/hls/v360/seg0.ts" | head -1 | tr -d ',')
echo "first video PTS: $FIRST_PTS"

# Peak and average bandwidth of a variant, from its segment sizes.
bandwidth() { # DIR -> "PEAK AVERAGE"
    local peak=0 total=0 n=0 size
    for f in "$OUT/hls/$1"/seg*.ts; do
        size=$(stat -c %s "$f")
        total=$((total + size))
        n=$((n + 1))
        [ "$size" -gt "$peak" ] && peak=$size
    done
    echo "$((peak * 8 / SEGMENT)) $((total * 8 / (n * SEGMENT)))"
}
read -r P360 A360 < <(bandwidth v360)
read -r P540 A540 < <(bandwidth v540)
read -r PAUD AAUD < <(bandwidth audio)

cat >"$OUT/hls/master.m3u8" <<EOF
#EXTM3U
#EXT-X-VERSION:3
#EXT-X-INDEPENDENT-SEGMENTS
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,FORCED=NO,URI="subs/index.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=$P360,AVERAGE-BANDWIDTH=$A360,RESOLUTION=640x360,FRAME-RATE=25.000,CODECS="avc1.4d401f,mp4a.40.2",SUBTITLES="subs",CLOSED-CAPTIONS=NONE
v360/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=$P540,AVERAGE-BANDWIDTH=$A540,RESOLUTION=960x540,FRAME-RATE=25.000,CODECS="avc1.4d401f,mp4a.40.2",SUBTITLES="subs",CLOSED-CAPTIONS=NONE
v540/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=$PAUD,AVERAGE-BANDWIDTH=$AAUD,CODECS="mp4a.40.2",SUBTITLES="subs",CLOSED-CAPTIONS=NONE
audio/index.m3u8
EOF

# ---- the WebVTT rendition ----
# Cues on the content's timeline, in milliseconds: START END TEXT ("|" starts a new line).
# Invented text with UTF-8, an entity, markup and a two-line cue; the 5.0-7.5 s cue spans the
# first segment boundary and is repeated in both segments, as segmenters do.
CUES=(
    "500 2800 Welcome to the ZRP test pattern."
    "3000 4800 Colour bars &amp; a steady tone"
    "5000 7500 <b>Bold</b> words across the boundary"
    "8000 10000 Line one of two|Line two: café, naïve, Zoë"
    "12500 14000 Twenty-one °C — “quoted” ☀"
    "17000 19000 <i>Slanted</i> and <c.yellow>classed</c> text, &lt;not a tag&gt;"
    "23500 25000 <v Narrator>Almost done…</v>"
    "27000 29500 The end. Ünïcödé ✓"
)

stamp() { # MS -> HH:MM:SS.mmm
    local ms=$1
    printf '%02d:%02d:%02d.%03d' $((ms / 3600000)) $((ms / 60000 % 60)) $((ms / 1000 % 60)) $((ms % 1000))
}

SEGMENTS=$((DURATION / SEGMENT))
{
    echo "#EXTM3U"
    echo "#EXT-X-TARGETDURATION:$SEGMENT"
    echo "#EXT-X-VERSION:3"
    echo "#EXT-X-MEDIA-SEQUENCE:0"
    echo "#EXT-X-PLAYLIST-TYPE:VOD"
} >"$OUT/hls/subs/index.m3u8"

for ((k = 0; k < SEGMENTS; k++)); do
    start=$((k * SEGMENT * 1000))
    end=$(((k + 1) * SEGMENT * 1000))
    # Three equivalent ways to say where local time 0 lies on the 90 kHz clock:
    #   0: cue times are content times;             MPEGTS = first PTS,            LOCAL 0
    #   1: cue times count from 5 s before the segment start (a cue may begin before it);
    #      MPEGTS = first PTS + start, LOCAL 00:00:05.000
    #   2: cue times are content times + 60 s;      MPEGTS = first PTS,            LOCAL 00:01:00.000
    case $((k % 3)) in
    0) shift_ms=0; mpegts=$FIRST_PTS; local_ms=0 ;;
    1) shift_ms=$((5000 - start)); mpegts=$((FIRST_PTS + start * 90)); local_ms=5000 ;;
    2) shift_ms=60000; mpegts=$FIRST_PTS; local_ms=60000 ;;
    esac
    file="$OUT/hls/subs/seg$k.vtt"
    {
        echo "WEBVTT"
        echo "X-TIMESTAMP-MAP=MPEGTS:$mpegts,LOCAL:$(stamp $local_ms)"
        echo
        n=0
        for cue in "${CUES[@]}"; do
            read -r cs ce text <<<"$cue"
            if [ "$ce" -gt "$start" ] && [ "$cs" -lt "$end" ]; then
                n=$((n + 1))
                echo "c$((k * 100 + n))"
                echo "$(stamp $((cs + shift_ms))) --> $(stamp $((ce + shift_ms))) line:85%"
                echo "${text//|/$'\n'}"
                echo
            fi
        done
    } >"$file"
    printf '#EXTINF:%d.000,\nseg%d.vtt\n' $SEGMENT "$k" >>"$OUT/hls/subs/index.m3u8"
done
echo "#EXT-X-ENDLIST" >>"$OUT/hls/subs/index.m3u8"

# ---- the ad clips ----
ad_clip() { # SECONDS NAME
    "${FF[@]}" -f lavfi -i "$(video_source "Sandbox ad ${1} s" 640 360 "$1")" \
        -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=$1,volume=0.3" \
        -c:v libx264 -profile:v main -level 3.1 -pix_fmt yuv420p -preset veryfast -g 50 \
        -b:v 180k -maxrate 270k -bufsize 360k -c:a aac -b:a 48k -ac 2 -movflags +faststart \
        "$OUT/ads/$2"
}
ad_clip 10 ad-10s.mp4
ad_clip 15 ad-15s.mp4

du -sh "$OUT"
