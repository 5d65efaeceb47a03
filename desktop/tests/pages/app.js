window.testPageLoaded = true;
