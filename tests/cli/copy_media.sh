#!/usr/bin/env bash
# Generates the copy cut's recordings into DIR, each only when missing.
#   copy_media.sh DIR KIND...
# Every picture carries its own frame number in a band along the top: 16 blocks of 20x16
# pixels, block b bright when bit b of the number is set (read back at row 8, x = 20b + 10).
# Kinds:
#   copy_m2.ts    320x240 MPEG-2 at 30000/1001, 8 s (240 frames), interlaced top field first,
#                 open GOPs of 15 (I every 15 frames from 0, P every third frame, two B between),
#                 two AAC tracks: the first silent but for a 1 kHz tone on frames 10n, 10n+1 and
#                 10n+2 (from frame 10), the second a steady 300 Hz tone.
#   copy_h264.ts  the same pictures and sound as copy_m2.ts in H.264 (MBAFF, top field first,
#                 BT.709 colour, sample aspect ratio 4:3), open GOPs of 15 with recovery points
#                 (I every 15 frames from 0, P every third frame, two B between; P at 239).
#   copy_h264_cavlc.ts  copy_h264.ts coded with CAVLC instead of CABAC.
#   copy_h264_prog.ts   copy_h264.ts progressive (no field coding).
#   copy_paff.ts  3 s (90 frames) of 320x256 H.264 coded as field pictures, top field first,
#                 from $PAFF_MEDIA (paff_media): I frames every 15 from 0 (an IDR at 0, then
#                 recovery points; each an I top field with a P bottom field), P frames between;
#                 frame f carries f in 16 blocks of 16x16 along the top (block b bright for bit b);
#                 one AAC track of a 300 Hz tone.
#   copy_paff_b.ts  91 frames (0-90) of such fields with B frames (paff_media b): I frames every
#                 15 from 0, P frames every third, two pairs of B fields between them (open GOPs:
#                 the two before an I come after it); its timestamps set by the order it codes.
#   scenes_paff_b.ts  copy_paff_b.ts with its tone paused around frames 10, 45 and 80 (0.1 s
#                 each), for a scene search's stretches a GOP and more apart.
#   copy_paff_mixed.ts  copy_paff.ts's pictures with frames 4n+2 coded as frame pictures
#                 (paff_media mixed): frame 30 an I frame picture, the others P.
#   copy_services.ts  4 s of a transport stream of three services, as a terrestrial one carries
#                 its 1seg service beside the main one: 0x101 a radio service (AAC, a 700 Hz
#                 tone), 0x102 copy_m2.ts's numbered pictures (MPEG-2, not interlaced) with AAC of
#                 a 300 Hz tone, 0x103 160x96 H.264 at 15 fps with AAC of a 1 kHz tone.
#   copy_hevc.ts  one second of HEVC with AAC (a codec the copy does not take).
#   copy_data.ts  4 s (120 frames) of copy_m2.ts's pictures with one AAC track and a private data
#                 stream (a broadcast's data carousel or captions as the muxer sees them): one
#                 packet in the middle of each of frames 15, 45, 75 and 105.
#   copy_pmt.ts   copy_data.ts with a second track in AC-3 (a 500 Hz tone), under its own
#                 transport stream id 0x7FE1, programme 0x0421, PMT PID 0x1F0 and stream PIDs
#                 0x111 (video), 0x112 (AAC), 0x114 (AC-3), 0x130 (data).
#   copy_h264.mkv copy_h264.mp4 copy_m2.mkv copy_m2.avi
#                 copy_h264.ts's and copy_m2.ts's streams as those containers store them
#                 (H.264 length-prefixed; AVI keeping decode times only).
#   copy_bursts.mkv copy_bursts.avi
#                 copy_h264.ts's (.mkv) and copy_m2.ts's (.avi) pictures; the sound AAC carried
#                 as data bursts in 16-bit stereo PCM, silent but for a 1 kHz beep of one frame
#                 on frames 15n+7; the .mkv has a second PCM track, a steady 300 Hz tone.
#   copy_joined.ts copy_joined_h264.ts
#                 two recordings joined, the clock going back at each join: a 5 s one (150 frames)
#                 and an 8 s one twice (frames 150-389 and 390-629 of the whole), each numbered
#                 from 0 and on a clock of its own from the same start; coded as copy_m2.ts and
#                 copy_h264.ts; two AAC tracks (128 and 96 kbit/s), both with copy_m2.ts's tone
#                 (on the part's own frame numbers 10n, 10n+1 and 10n+2 from 10).
#   copy_subtitles.mkv
#                 copy_h264.ts's pictures and first track with a subrip track of five cues
#                 (see its cues below).
#   copy_m2.m2ts copy_h264.m2ts
#                 copy_m2.ts and copy_h264.ts in 192-byte packets as ffmpeg writes them (an
#                 arrival time before each packet; the AAC tracks as private data).
# $BURST_WRAP names the program that wraps an ADTS file into burst-carrying PCM.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

tone() {  # SECONDS: the tone on frames 10n, 10n+1 and 10n+2 from frame 10
  echo "aevalsrc=if(lt(mod(floor(n/1601.6)\,10)\,3)*gte(n\,16016)\,0.5*sin(2*PI*1000*t)\,0):s=48000:c=stereo:d=$1"
}
m2_video=(-c:v mpeg2video -b:v 3M -bf 2 -g 15 -sc_threshold 1000000000 -flags +ildct+ilme -top 1)
h264_video=(-c:v libx264 -preset fast -b:v 2M -maxrate 2M -bufsize 2M -pix_fmt yuv420p -aspect 16:9
  -color_primaries bt709 -color_trc bt709 -colorspace bt709)
h264_gops=open-gop=1:keyint=15:min-keyint=15:scenecut=0:bframes=2:b-adapt=0:b-pyramid=none:log-level=none

numbered="geq=lum='if(lt(Y\,16)\,if(mod(floor(N/pow(2\,floor(X/20)))\,2)\,235\,16)\,lum(X\,Y))':cb='cb(X\,Y)':cr='cr(X\,Y)'"

make_one() {
  local kind=$1 out=$dir/$1
  [ -s "$out" ] && return 0
  local tmp=$dir/.tmp.$$.${kind##*.}
  case $kind in
    copy_m2.ts)
      ff -f lavfi -i "testsrc2=size=320x240:rate=30000/1001:duration=8,$numbered" \
        -f lavfi -i "$(tone 8)" -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=8" \
        -map 0:v -map 1:a -map 2:a "${m2_video[@]}" -c:a aac -b:a 128k "$tmp" ;;
    copy_h264.ts | copy_h264_cavlc.ts | copy_h264_prog.ts)
      local fields=(-flags +ildct+ilme -top 1) coder=
      [ "$kind" = copy_h264_prog.ts ] && fields=()
      [ "$kind" = copy_h264_cavlc.ts ] && coder=cabac=0:
      ff -f lavfi -i "testsrc2=size=320x240:rate=30000/1001:duration=8,$numbered" \
        -f lavfi -i "$(tone 8)" -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=8" \
        -map 0:v -map 1:a -map 2:a "${h264_video[@]}" "${fields[@]}" -x264-params "$coder$h264_gops" \
        -c:a aac -b:a 128k "$tmp" ;;
    copy_joined.ts | copy_joined_h264.ts)
      local video=("${m2_video[@]}") seconds
      [ "$kind" = copy_joined_h264.ts ] &&
        video=("${h264_video[@]}" -flags +ildct+ilme -top 1 -x264-params "$h264_gops")
      for seconds in 5.005 8; do
        ff -f lavfi -i "testsrc2=size=320x240:rate=30000/1001:duration=$seconds,$numbered" \
          -f lavfi -i "$(tone $seconds)" -map 0:v -map 1:a -map 1:a "${video[@]}" \
          -c:a aac -b:a:0 128k -b:a:1 96k "$tmp.$seconds.ts"
      done
      cat "$tmp.5.005.ts" "$tmp.8.ts" "$tmp.8.ts" >"$tmp"
      rm -f "$tmp.5.005.ts" "$tmp.8.ts" ;;
    copy_paff.ts | copy_paff_mixed.ts)
      local fields=$dir/.fields.$$.264
      "$PAFF_MEDIA" "$fields" 90 $([ "$kind" = copy_paff_mixed.ts ] && echo mixed)
      ff -framerate 30000/1001 -i "$fields" \
        -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=3" \
        -map 0:v -map 1:a -c:v copy -c:a aac -b:a 96k "$tmp"
      rm -f "$fields" ;;
    copy_paff_b.ts | scenes_paff_b.ts)
      local fields=$dir/.fields.$$.264 tone="sine=frequency=300:sample_rate=48000:duration=3.04"
      [ "$kind" = scenes_paff_b.ts ] &&
        tone+=",volume=0:enable='between(t,0.30,0.40)+between(t,1.47,1.57)+between(t,2.64,2.74)'"
      "$PAFF_MEDIA" "$fields" 91 b
      # Field N of the coded order is field N % 2 of coded frame k = N / 2, which is shown
      # as frame 0 for k = 0, else 3 (k - 1) / 3 + 3 where (k - 1) % 3 is 0, 3 (k - 1) / 3 +
      # (k - 1) % 3 otherwise; the fields are 1001/60000 s apart (1501.5 ticks of the TS clock).
      local k='floor(N/2)' g='floor((floor(N/2)-1)/3)' r='mod(floor(N/2)-1\,3)'
      local shown="if(eq($k\,0)\,0\,if(eq($r\,0)\,3*$g+3\,3*$g+$r))"
      ff -framerate 30000/1001 -i "$fields" \
        -f lavfi -i "$tone" -map 0:v -map 1:a -c:v copy \
        -bsf:v "setts=pts=floor((2*$shown+mod(N\,2)+2)*1501.5):dts=floor(N*1501.5)" \
        -c:a aac -b:a 96k "$tmp"
      rm -f "$fields" ;;
    copy_services.ts)
      ff -f lavfi -i "sine=frequency=700:sample_rate=48000:duration=4" \
        -f lavfi -i "testsrc2=size=320x240:rate=30000/1001:duration=4,$numbered" \
        -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=4" \
        -f lavfi -i "testsrc2=size=160x96:rate=15000/1001:duration=4" \
        -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=4" \
        -map 0:a -map 1:v -map 2:a -map 3:v -map 4:a -c:a aac -b:a 96k \
        -c:v:0 mpeg2video -b:v:0 2M -bf 2 -g 15 -c:v:1 libx264 -preset ultrafast \
        -program program_num=0x101:title=radio:st=0 -program program_num=0x102:title=tv:st=1:st=2 \
        -program program_num=0x103:title=oneseg:st=3:st=4 "$tmp" ;;
    copy_hevc.ts)
      ff -f lavfi -i "testsrc2=size=320x240:rate=30000/1001:duration=1" \
        -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=1" \
        -c:v libx265 -preset ultrafast -x265-params log-level=none -c:a aac "$tmp" ;;
    copy_data.ts | copy_pmt.ts)
      # Subtitle text, carried as private PES data that reads back as a data stream.
      local more_in=() more=()
      if [ "$kind" = copy_pmt.ts ]; then
        more_in=(-f lavfi -i "sine=frequency=500:sample_rate=48000:duration=4")
        more=(-map 3:a -c:a:1 ac3 -mpegts_transport_stream_id 0x7FE1 -mpegts_service_id 0x0421
          -mpegts_pmt_start_pid 0x1F0 -streamid 0:0x111 -streamid 1:0x112 -streamid 2:0x130
          -streamid 3:0x114)
      fi
      local cues=$dir/.cues.$$.srt n=0
      : >"$cues"
      for ms in 517 1518 2519 3520; do
        n=$((n + 1))
        printf '%d\n00:00:0%d,%03d --> 00:00:0%d,%03d\nCUE %d\n\n' \
          $n $((ms / 1000)) $((ms % 1000)) $((ms / 1000)) $((ms % 1000 + 300)) $n >>"$cues"
      done
      ff -f lavfi -i "testsrc2=size=320x240:rate=30000/1001:duration=4,$numbered" \
        -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=4" -i "$cues" \
        "${more_in[@]}" \
        -map 0:v -map 1:a -map 2:s -c:v mpeg2video -b:v 3M -bf 2 -g 15 -sc_threshold 1000000000 \
        -flags +ildct+ilme -top 1 -c:a aac -b:a 128k -c:s copy "${more[@]}" "$tmp"
      rm -f "$cues" ;;
    copy_h264.mkv|copy_h264.mp4|copy_m2.mkv|copy_m2.avi)
      make_one "${kind%.*}.ts"
      ff -i "$dir/${kind%.*}.ts" -map 0 -c copy "$tmp" ;;
    copy_bursts.mkv|copy_bursts.avi)
      : "${BURST_WRAP:?$kind needs BURST_WRAP}"
      local pictures=copy_h264.ts
      [ "$kind" = copy_bursts.avi ] && pictures=copy_m2.ts
      make_one "$pictures"
      ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t)*gte(t\,0.2335)*lt(mod(t-0.233567\,0.5005)\,0.0333):s=48000:c=stereo:d=8" \
        -c:a aac -b:a 192k -f adts "$tmp.aac"
      "$BURST_WRAP" "$tmp.aac" "$tmp.pcm"
      local tone=() tone_map=()
      if [ "$kind" = copy_bursts.mkv ]; then
        tone=(-f lavfi -i "sine=frequency=300:sample_rate=48000:duration=8")
        tone_map=(-map 2:a)
      fi
      ff -i "$dir/$pictures" -f s16le -ar 48000 -ac 2 -i "$tmp.pcm" "${tone[@]}" \
        -map 0:v -map 1:a "${tone_map[@]}" -c:v copy -c:a pcm_s16le -ac 2 -t 8.008 "$tmp"
      rm -f "$tmp.aac" "$tmp.pcm" ;;
    copy_subtitles.mkv)
      # Cues (seconds on the video's clock): 0.5-0.9, 1.5-2.2, 2.5-2.9, 3.0-3.6, 4.0-4.5.
      local cues=$dir/.cues.$$.srt
      printf '%s\n' 1 '00:00:00,500 --> 00:00:00,900' ONE '' 2 '00:00:01,500 --> 00:00:02,200' TWO '' \
        3 '00:00:02,500 --> 00:00:02,900' THREE '' 4 '00:00:03,000 --> 00:00:03,600' FOUR '' \
        5 '00:00:04,000 --> 00:00:04,500' FIVE '' >"$cues"
      make_one copy_h264.ts
      ff -i "$dir/copy_h264.ts" -i "$cues" -map 0:v -map 0:a:0 -map 1:s -c copy -c:s srt "$tmp"
      rm -f "$cues" ;;
    copy_m2.m2ts | copy_h264.m2ts)
      make_one "${kind%.m2ts}.ts"
      ff -i "$dir/${kind%.m2ts}.ts" -map 0 -c copy -f mpegts -mpegts_m2ts_mode 1 "$tmp" ;;
    *) echo "copy_media.sh: unknown kind $kind" >&2; return 1 ;;
  esac
  mv "$tmp" "$out"
}

for kind in "$@"; do make_one "$kind"; done
