"""quorin-server's page in headless Chromium, as a person uses it: paste a sequence,
submit, wait, see the coloured prediction and the plot, follow a download link; see
the job's place in the queue, download the whole job; and a page of another site
that tries to submit through the same browser.
QUORIN_SCREENSHOT=FILE.png keeps a screenshot of the finished job's page."""

import functools
import http.server
import json
import os
import shutil
import tempfile
import threading
import time
import unittest
import zipfile

import serving
import support

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
# The flags a browser needs as root in a container, and nothing that reaches the network.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", "--window-size=1280,1400"]


# A page of another site: it posts a job as a form can (text/plain, whose body is
# "NAME=VALUE", here made into JSON) and as a script can without asking the server
# (no-cors), then as a script that asks first (application/json); the test sends the
# form once the scripts are through.
ATTACK = """<!DOCTYPE html>
<html><body>
<form id="form" method="post" action="%(server)s/api/jobs" enctype="text/plain">
<input type="hidden" name='%(head)s' value='"}'>
</form>
<p id="asked">pending</p>
<script>
const body = %(body)s;
fetch("%(server)s/api/jobs", {method: "POST", mode: "no-cors", body: body})
  .catch(() => null)
  .then(() => fetch("%(server)s/api/jobs", {method: "POST", headers: {"Content-Type": "application/json"},
                                             body: body}))
  .then(answer => "answered " + answer.status, failure => "blocked")
  .then(outcome => { document.getElementById("asked").textContent = outcome; });
</script>
</body></html>
"""


def another_site(directory, server_url, fasta):
    """An HTTP server of DIRECTORY on localhost (quorin-server is on 127.0.0.1: another
    site to a browser) with the attacking page; the page's URL."""
    body = json.dumps({"fasta": fasta, "program": "quorin3"})
    with open(os.path.join(directory, "attack.html"), "w") as handle:
        handle.write(ATTACK % {"server": server_url, "head": body[:-2] + ', "padding": "',
                               "body": json.dumps(body)})
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
    handler.log_message = lambda *arguments: None
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    return site, "http://localhost:%d/attack.html" % site.server_address[1]


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in FLAGS + ["--user-data-dir=" + profile]:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(DRIVER), options=options)


@support.require("psiblast", "makeblastdb", "blastdbcmd", "gnuplot")
@unittest.skipUnless(serving.BUILT, "quorin3 and quorin6 not built in %s" % support.BUILD)
@unittest.skipUnless(serving.WEB_PACKAGES, "python3-fastapi, python3-uvicorn or python3-itsdangerous missing")
@unittest.skipUnless(webdriver and CHROMIUM and DRIVER, "chromium, chromium-driver or python3-selenium missing")
class Page(support.TempDirTest):
    def setUp(self):
        super().setUp()
        self.database = serving.test_database(self.work)
        self.server = serving.Server(self.path("state"), self.database)
        self.addCleanup(self.server.stop)
        self.driver = browser(tempfile.mkdtemp(prefix="profile.", dir=self.work))
        self.addCleanup(self.driver.quit)

    def wait(self, seconds, condition):
        return WebDriverWait(self.driver, seconds, poll_frequency=0.2).until(condition)

    def test_paste_submit_wait_see_and_download(self):
        driver = self.driver
        chain = "1a8oA"
        header = '%s <script>alert("x")</script> HIV-1 capsid' % chain
        driver.get(self.server.url + "/")
        driver.find_element(By.ID, "fasta").send_keys(">%s\n%s\n" % (header, support.example_sequence(chain)))
        Select(driver.find_element(By.ID, "program")).select_by_value("quorin6")
        driver.find_element(By.ID, "submit").click()
        self.wait(20, lambda d: "/jobs/" in d.current_url)
        job = driver.current_url.rsplit("/", 1)[1]
        self.wait(120, lambda d: d.find_elements(By.CSS_SELECTOR, ".residues"))

        with self.assertRaises(NoAlertPresentException):
            driver.switch_to.alert.text
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, ".sequence .header").text, ">" + header)
        self.assertEqual(driver.find_element(By.ID, "job-status").text, "done")
        status, _, table = self.server.request("GET", "/api/jobs/%s/%s.table" % (job, chain))
        rows = table.decode().splitlines()[1:]
        runs = driver.find_elements(By.CSS_SELECTOR, ".residues span")
        self.assertEqual("".join(run.text for run in runs), "".join(row.split()[1] for row in rows))
        self.assertEqual("".join(run.get_attribute("class") * len(run.text) for run in runs),
                         "".join(row.split()[2] for row in rows))
        colours = {run.get_attribute("class"): run.value_of_css_property("background-color") for run in runs}
        self.assertNotEqual(colours.get("H"), colours.get("C"))
        plot = driver.find_element(By.CSS_SELECTOR, "img.plot")
        self.wait(20, lambda d: d.execute_script("return arguments[0].complete && arguments[0].naturalWidth", plot))
        self.assertGreater(plot.size["width"], 400)
        if os.environ.get("QUORIN_SCREENSHOT"):
            driver.save_screenshot(os.environ["QUORIN_SCREENSHOT"])

        driver.find_element(By.LINK_TEXT, chain + ".table").click()
        self.wait(20, lambda d: d.current_url.endswith(".table"))
        self.assertEqual(driver.find_element(By.TAG_NAME, "pre").text, table.decode().rstrip("\n"))

    def test_the_queue_place_is_shown_and_the_whole_job_downloads(self):
        driver = self.driver
        server = serving.Server(self.path("slow-state"), self.database,
                                env=serving.slow_psiblast(self.path("slow")))
        self.addCleanup(server.stop)
        ahead = server.submit(">ahead\n%s\n" % support.HEADPIECE)[1]["id"]
        server.wait(ahead, until=("running",))
        driver.get(server.url + "/")
        driver.find_element(By.ID, "fasta").send_keys(">mine\n%s\n" % support.CAPSID)
        Select(driver.find_element(By.ID, "program")).select_by_value("both")
        driver.find_element(By.ID, "submit").click()
        self.wait(20, lambda d: "/jobs/" in d.current_url)
        job = driver.current_url.rsplit("/", 1)[1]
        self.assertEqual(driver.find_element(By.ID, "job-waiting").text, "Place 1 in the queue; no estimate yet.")
        # The page follows the job: the first one ends, this one runs, then ends.
        self.wait(60, lambda d: "no estimate yet" not in d.find_element(By.ID, "job-waiting").text)
        self.wait(120, lambda d: d.find_elements(By.CSS_SELECTOR, ".residues"))
        self.assertEqual([h.text for h in driver.find_elements(By.CSS_SELECTOR, ".prediction h3")],
                         ["quorin3", "quorin6", "consensus"])

        downloads = tempfile.mkdtemp(prefix="downloads.", dir=self.work)
        driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        driver.find_element(By.ID, "archive").click()
        path = os.path.join(downloads, "quorin-%s.zip" % job[:8])
        deadline = time.monotonic() + 30
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.2)
        names = zipfile.ZipFile(path).namelist()
        status, _, table = server.request("GET", "/api/jobs/%s/mine.consensus.table" % job)
        self.assertEqual(zipfile.ZipFile(path).read("quorin-%s/mine/mine.consensus.table" % job[:8]), table)
        self.assertIn("quorin-%s/summary.tsv" % job[:8], names)

    def test_a_refused_submission_is_shown_on_the_form(self):
        driver = self.driver
        driver.get(self.server.url + "/")
        driver.find_element(By.ID, "fasta").send_keys(">dna <i>x</i>\nACGTACGTAACCGGTT\n")
        driver.find_element(By.ID, "submit").click()
        message = self.wait(20, lambda d: d.find_element(By.ID, "submit-error").text)
        self.assertIn("fasta:1: dna: not a protein sequence", message)
        self.assertTrue(driver.current_url.endswith("/"))


    def test_a_page_of_another_site_cannot_submit(self):
        driver = self.driver
        site, page = another_site(tempfile.mkdtemp(dir=self.work), self.server.url,
                                  ">x\n%s\n" % support.HEADPIECE)
        self.addCleanup(site.server_close)
        self.addCleanup(site.shutdown)
        driver.get(page)
        # The browser asks before sending JSON, and the server does not allow it.
        self.assertEqual(self.wait(30, lambda d: d.find_element(By.ID, "asked").text != "pending"
                                   and d.find_element(By.ID, "asked").text), "blocked")
        driver.execute_script("document.getElementById('form').submit()")
        self.wait(30, lambda d: d.current_url == self.server.url + "/api/jobs")
        self.assertIn("a page of another site cannot send requests to this server",
                      driver.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(serving.queued_jobs(self.server.state), 0)
        # Its own page submits through the same browser.
        driver.get(self.server.url + "/")
        driver.find_element(By.ID, "fasta").send_keys(">mine\n%s\n" % support.HEADPIECE)
        driver.find_element(By.ID, "submit").click()
        self.wait(20, lambda d: "/jobs/" in d.current_url)
        self.assertEqual(serving.queued_jobs(self.server.state), 1)


if __name__ == "__main__":
    unittest.main()
