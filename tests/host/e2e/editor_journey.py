"""A first dubbing, on the real program and the real backend: sign in, open
the editor from the centre button, type a script, insert a pause, correct a
reading on the correction page, pick a speaker in the picker (which previews
the new voice, streamed until it plays), export it under a title with the
download hint answered, land on the works list that offers the new work's
audio, and save it.

    editor_journey.py --app PATH/Vemora --backend PATH/vemora-dev-backend [--keep]
"""

import json
import os
import sys

import pyatspi

from e2e_session import JourneyError, journey_session, log
from sign_in_journey import start_signed_in

PHONE = "13800138001"
SCRIPT = "欢迎光临银行"
TITLE = "开业问候"


def requests_to(s, path, status=200):
    return [r for r in s.backend_requests() if r["path"] == path and r["status"] == status]


def open_editor(s):
    s.press(s.wait("the centre button", pyatspi.ROLE_PUSH_BUTTON, "新建配音"))
    s.wait_past_popup("the editor's title", pyatspi.ROLE_LABEL, "配音制作")
    # The new dubbing starts once the default speaker has arrived.
    s.wait("the default speaker in the strip", pyatspi.ROLE_PUSH_BUTTON, "晓雅")


def type_script_with_a_pause(s):
    field = s.wait("the script field", pyatspi.ROLE_TEXT, "配音文案")
    s.set_text(field, SCRIPT)
    s.wait_until("the script in its field", lambda: s.text_of(field) == SCRIPT)
    s.press(s.wait("the pause button", pyatspi.ROLE_PUSH_BUTTON, "停0.3秒"))
    s.wait_until("a pause mark in the script", lambda: "[0.3秒]" in s.text_of(field))
    return s.text_of(field)


def correct_a_reading(s, field):
    """On the correction page: 行 in 银行 is read hang2."""
    s.press(s.wait("the correction button", pyatspi.ROLE_PUSH_BUTTON, "改多音字"))
    s.wait("the correction page's title", pyatspi.ROLE_LABEL, "改多音字")
    s.press(s.wait("the chip of 行", pyatspi.ROLE_PUSH_BUTTON, "行"))
    s.press(s.wait("the reading hang2", pyatspi.ROLE_PUSH_BUTTON, "hang2"))
    s.press(s.wait("the finish button", pyatspi.ROLE_PUSH_BUTTON, "完成"))
    s.wait("the editor again", pyatspi.ROLE_LABEL, "配音制作")
    s.wait_until("the corrected reading in the script", lambda: "行[=hang2]" in s.text_of(field))


def pick_speaker_and_preview(s):
    before = len(requests_to(s, "/api/v1/dubbing/mix-preview"))
    s.press(s.wait("the speaker picker button", pyatspi.ROLE_PUSH_BUTTON, "选主播"))
    s.wait("the picker's title", pyatspi.ROLE_LABEL, "选主播")
    s.press(s.wait("a speaker of the picker", pyatspi.ROLE_PUSH_BUTTON, "云峰"))
    s.wait("the editor again", pyatspi.ROLE_LABEL, "配音制作")
    # The new speaker is previewed at once: synthesis, then the streamed mix.
    s.wait_until("the preview's mix streamed",
                 lambda: len(requests_to(s, "/api/v1/dubbing/mix-preview")) > before)
    s.wait_gone("the processing dialog to close", pyatspi.ROLE_PUSH_BUTTON, "取消")


def export_with_title(s):
    # Pages under the editor stay in the accessibility tree (the home tab's
    # featured cards have "下载" buttons too): the editor is the latest page.
    s.wait("the download button", pyatspi.ROLE_PUSH_BUTTON, "下载")
    s.press(s.find_all(pyatspi.ROLE_PUSH_BUTTON, "下载")[-1])
    title = s.wait("the title field", pyatspi.ROLE_TEXT, "作品标题")
    s.set_text(title, TITLE)
    s.wait_until("the title in its field", lambda: s.text_of(title) == TITLE)
    s.press(s.wait("the title's confirm button", pyatspi.ROLE_PUSH_BUTTON, "确定"))
    s.press(s.wait("the download hint", pyatspi.ROLE_PUSH_BUTTON, "确认下载"))
    s.wait_request("the export", lambda r: r["path"] == "/api/v1/dubbing/export" and r["status"] == 200)


def exported_work(s):
    """The new work as the backend keeps it, once it is saved."""
    try:
        with open(os.path.join(s.folder, "backend-data", "users", PHONE + ".json"), encoding="utf-8") as f:
            user = json.load(f)
    except (OSError, ValueError):
        return None
    for work in user.get("works", []):
        if work.get("status") == "completed" and work.get("param", {}).get("dubbing_name") == TITLE:
            return work
    return None


def on_works_page(s):
    return s.find(pyatspi.ROLE_LABEL, "配音作品")


def saved_audio(s):
    home = os.path.join(s.folder, "home")
    names = [n for n in os.listdir(home) if n.startswith(TITLE) and n.endswith(".mp3")]
    return [n for n in names if os.path.getsize(os.path.join(home, n)) > 0]


def save_offered_download(s):
    """The works page offers the new work's audio: save it where the dialog proposes."""
    # Qt's own dialog speaks Chinese: its accept button reads "保存(S)" (the
    # mnemonic's ampersand is left out of the name), or "保存".
    def save_button():
        for name in ("保存(S)", "保存"):
            node = s.find(pyatspi.ROLE_PUSH_BUTTON, name)
            if node is not None:
                return node
        return None
    s.press(s.wait_until("the save dialog's button", save_button))
    s.wait_until("the work's audio saved in the home folder", lambda: saved_audio(s))


def main():
    with journey_session() as s:
        start_signed_in(s, PHONE)

        open_editor(s)
        script = type_script_with_a_pause(s)
        correct_a_reading(s, s.wait("the script field", pyatspi.ROLE_TEXT, "配音文案"))
        pick_speaker_and_preview(s)
        tts = requests_to(s, "/api/v1/dubbing/tts")
        if not tts:
            raise JourneyError("no synthesis was asked for")
        export_with_title(s)

        s.wait_until("the works page", lambda: on_works_page(s))
        work = s.wait_until("the exported work on the backend", lambda: exported_work(s))
        param = work["param"]
        # The speaker picked in the picker (云峰, id 2) and the inserted pause made it into the work.
        if param.get("speaker_id") != 2:
            raise JourneyError("the work was made with speaker %r" % (param.get("speaker_id"),))
        if "<break" not in param.get("text", ""):
            raise JourneyError("the work's script lost its pause: %r" % (param.get("text"),))
        if "hang2" not in param.get("text", ""):
            raise JourneyError("the work's script lost its corrected reading: %r" % (param.get("text"),))
        s.wait_gone("the editor to close", pyatspi.ROLE_LABEL, "配音制作")
        save_offered_download(s)
        s.wait("the new work in the list", None, TITLE)
        s.screenshot("works")
        log("exported %r as %r" % (script, TITLE))
    log("journey passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
