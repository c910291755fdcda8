"""Quitting during an export, on the real program and the real backend: sign
in, write a script in the editor, start its export and close the window while
the export runs; the program ends with status 0.

    quit_during_export_journey.py --app PATH/Vemora --backend PATH/vemora-dev-backend [--keep]
"""

import argparse
import sys

import pyatspi

from e2e_session import JourneyError, Session, log, wait_for
from quit_after_sign_in_journey import close_window_of
from sign_in_journey import accept_terms, press_tab, sign_in_with_phone

PHONE = "13800138002"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the session folder")
    args = parser.parse_args()

    with Session(args.app, args.backend, keep=args.keep) as s:
        s.start_app()
        accept_terms(s)
        press_tab(s, "作品")
        sign_in_with_phone(s, PHONE)

        s.press(s.wait("the centre button", pyatspi.ROLE_PUSH_BUTTON, "新建配音"))
        s.wait("the editor's title", pyatspi.ROLE_LABEL, "配音制作")
        s.wait("the default speaker in the strip", pyatspi.ROLE_PUSH_BUTTON, "晓雅")
        field = s.wait("the script field", pyatspi.ROLE_TEXT, "配音文案")
        s.set_text(field, "欢迎光临")
        s.wait_until("the script in its field", lambda: s.text_of(field) == "欢迎光临")
        s.wait("the download button", pyatspi.ROLE_PUSH_BUTTON, "下载")
        s.press(s.find_all(pyatspi.ROLE_PUSH_BUTTON, "下载")[-1])
        title = s.wait("the title field", pyatspi.ROLE_TEXT, "作品标题")
        s.set_text(title, "关窗")
        s.wait_until("the title in its field", lambda: s.text_of(title) == "关窗")
        s.press(s.wait("the title's confirm button", pyatspi.ROLE_PUSH_BUTTON, "确定"))
        s.press(s.wait("the download hint", pyatspi.ROLE_PUSH_BUTTON, "确认下载"))
        # The synthesis is done and the export's stream of progress runs.
        s.wait_request("the synthesis of the export",
                       lambda r: r["path"] in ("/api/v1/dubbing/tts", "/api/v1/dubbing/export"))

        close_window_of(s.app.pid, s.display)
        wait_for("the program to end", lambda: s.app.poll() is not None)
        code = s.app.poll()
        if code != 0:
            raise JourneyError("the program ended with status %s when its window closed during an export" % code)
    log("journey passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
