#!/usr/bin/env python3
"""Writes the small sample study of this folder: one session of a programmer reading two
files of gson (JsonPrimitive.java, JsonToken.java), as the tracker core (s1_core.xml) and
the IDE plug-in (s1_plugin.xml) record it. Deterministic: running it again gives the same
bytes. The gazes dwell on tokens of the files' srcML units in archive-small.xml."""

import random

random.seed(7)

PROJECT = "/home/ana/projects/gson/gson/src/main/java/com/google/gson/"
FILES = {
    "JsonPrimitive.java": PROJECT + "JsonPrimitive.java",
    "JsonToken.java": PROJECT + "stream/JsonToken.java",
}
# (file, line, column, samples) of each dwell; a saccade of three samples lies between dwells.
DWELLS = [
    ("JsonPrimitive.java", 35, 21, 24), ("JsonPrimitive.java", 37, 24, 18),
    ("JsonPrimitive.java", 48, 10, 22), ("JsonPrimitive.java", 49, 13, 20),
    ("JsonPrimitive.java", 58, 28, 16), ("JsonPrimitive.java", 69, 36, 20),
    ("JsonToken.java", 25, 13, 22), ("JsonToken.java", 31, 3, 18), ("JsonToken.java", 37, 3, 20),
]
FIRST_EVENT = 1700000000000
STEP_MS = 16  # 60 samples a second, rounded


def screen(line, col):
    return 120 + 8 * col, 90 + 18 * (line % 40)


def responses():
    event = FIRST_EVENT
    previous = None
    for name, line, col, count in DWELLS:
        x, y = screen(line, col)
        if previous is not None:
            px, py, pname, pline, pcol = previous
            for k in (1, 2, 3):
                f = k / 4
                yield event, pname if k < 3 else name, round(px + (x - px) * f, 1), round(py + (y - py) * f, 1), \
                    (pline if k < 3 else line), (pcol if k < 3 else col)
                event += STEP_MS
        for _ in range(count):
            yield event, name, round(x + random.uniform(-3, 3), 1), round(y + random.uniform(-2, 2), 1), line, col
            event += STEP_MS
        previous = (x, y, name, line, col)


def core():
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<velmor_core session_id="1" participant_id="P01" session_date_time="1700000000" task_name="Read JsonPrimitive">',
           '  <environment screen_width="1920" screen_height="1080" tracker_type="TX300" tracker_serial_number="SN-0042" screen_recording_start="1699999999"/>',
           '  <calibration timestamp="1699999990">',
           '    <calibration_point x="0.1" y="0.1">',
           '      <sample left_x="0.101" left_y="0.099" left_validity="1" right_x="0.102" right_y="0.1" right_validity="1"/>',
           '    </calibration_point>',
           '    <calibration_point x="0.9" y="0.9">',
           '      <sample left_x="0.899" left_y="0.901" left_validity="1" right_x="0.898" right_y="0.9" right_validity="1"/>',
           '    </calibration_point>',
           '  </calibration>']
    for event, _, x, y, _, _ in responses():
        t = event - FIRST_EVENT
        out.append(f'  <response event_id="{event}" tracker_time="{5000 + t}" core_time="{event}" x="{x}" y="{y}"'
                   f' left_x="{x / 1920:.4f}" left_y="{y / 1080:.4f}" left_pupil_diameter="3.1" left_validation="1"'
                   f' right_x="{x / 1920:.4f}" right_y="{y / 1080:.4f}" right_pupil_diameter="3.2" right_validation="1"'
                   ' user_left_x="-31.5" user_left_y="12.25" user_left_z="600" user_right_x="30.5" user_right_y="12.5" user_right_z="601"/>')
    out.append('</velmor_core>')
    return "\n".join(out) + "\n"


def plugin():
    out = ['<?xml version="1.0" encoding="UTF-8"?>', '<velmor_plugin>', '  <environment plugin_type="eclipse"/>']
    for event, name, _, _, line, col in responses():
        out.append(f'  <response event_id="{event}" plugin_time="{event + 2}" gaze_target="{name}" gaze_target_type="java"'
                   f' source_file_path="{FILES[name]}" source_file_line="{line}" source_file_col="{col}"'
                   ' editor_line_height="18" editor_font_height="13" editor_line_base_x="120" editor_line_base_y="90"/>')
    out.append('</velmor_plugin>')
    return "\n".join(out) + "\n"


with open("s1_core.xml", "w", newline="\n") as f:
    f.write(core())
with open("s1_plugin.xml", "w", newline="\n") as f:
    f.write(plugin())
