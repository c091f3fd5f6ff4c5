#include "jobs/config_file.h"

#include <string>

#include "jobs/job_grammar.h"
#include "platform/native_file.h"
#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

// One string literal per template line with its line end spelled out, so the
// bytes do not depend on how this source file's own lines end.
const std::string_view default_template =
    "#开头的行是注释，不执行\n"
    "#执行本程序的方式：考虑到多种操作系统，假设可执行文件为kelvane.exe\n"
    "# 1，双击kelvane.exe，它会从kelvane.txt读任务（没有则会创建），记录到kelvane.log\n"
    "# 2，把kelvane.exe复制为A.exe和B.exe并分别执行它们，A.exe读A.txt写A.log，B.exe读B.txt写B.log\n"
    "# 3，执行kelvane.exe命令并传递参数kelvane.txt B.txt C.txt，exe会顺次执行三者的任务并分别写对应的log\n"
    "# 4，kelvane.exe -dry-run kelvane.txt B.txt C.txt会模拟执行任务但不动文件\n"
    "\n"
    "#在txt文件中配置同步的任务，一对儿文件夹算一个任务。用|作分隔符是因为它不可能出现在目录名、文件名中\n"
    "# 任务配置格式：源目录|宿目录|可选选项1|可选选项2|可选选项N\n"
    "# 示例1：从A向B复制所有文件(.git子目录除外)，只增加文件、覆盖旧文件，不删除文件，也不覆盖较新的文件\n"
    "# D:\\A | E:\\B | !**/.git/** | **/* | +add | -delete | +update | -replace\n"
    "\n"
    "#第一类选项：选定可能被增删改的文件范围，范围外的文件根本就不参与比对，更不会增删改，其模式匹配语法同gitignore\n"
    "# 语法1：**匹配多级目录，*匹配单目录内任意字符串\n"
    "# 语法2：{a,bbb,cc,d}在这个位置出现a bbb cc d之一即可\n"
    "# 语法3：!开头代表忽略，否则代表保留\n"
    "# 语法4：自左向右顺次匹配，头一个匹配的选项依据前缀决定是否忽略文件，所有选项都不匹配则忽略\n"
    "#示例\n"
    "# !**/.git/** 忽略任意目录下的.git目录及其所有文件\n"
    "# **/src 保留任意目录下的src子目录，不再细查其中文件\n"
    "# **/target/release/*.exe | !**/target/** 忽略target目录但保留其release子目录内直属的exe\n"
    "# **/*.{pptx,xlsx,docx,txt} 保留者四种扩展名的文件，注意：不要出现多余空格，否则空格也会被拿来做匹配\n"
    "# !**/{bin,pkg,classes,out,target,node_modules,build,__pycache__}/** 忽略常见但软件编译目录\n"
    "\n"
    "#第二类选项：在对比目录后针对不同情况决定如何做，右侧的选项覆盖左侧的选项\n"
    "# 语法：+前缀代表打开选项，-前缀代表关闭选项，共有4种情况，假设从A目录向B目录复制文件\n"
    "# dry-run,演练，不真的动文件。不写则正常同步文件，写上则只是看起来像同步而已，用于预判效果\n"
    "# add,把A比B多的文件复制到B中去，+add要复制，-add不要复制，下同\n"
    "# delete,把B中比A多的文件删除\n"
    "# update,把A比B新的文件覆盖到B\n"
    "# replace,把A比B旧的文件覆盖到B\n"
    "\n"
    "#第三类选项：组合上述多个选项的宏。为每个文件都配置这么多选项太繁琐，可以使用宏来简化、复用\n"
    "# 语法：宏名称=选项列表  选项列表中还能使用其它的宏，最多支持嵌套10级\n"
    "#示例：下面的宏忽略.git目录和.tmp文件，增加和更新文件，但不删除旧文件，也不覆盖较新的文件\n"
    "# cover_all = !**/.git/** | !**/*.tmp | **/* | +add | -delete | +update | -replace\n"
    "# sync_code = !**/.git/** | **/*.{rs,toml,lock} | +add | +delete | +update | -replace\n"
    "# abc = cover_all | sync_code\n"
    "# 具体的任务就可以配置成这样\n"
    "# D:\\A | E:\\B | syn_code\n"
    "# 如果你连宏的名字都不想写就定义一个名叫default的特殊宏，不写时就默认用它。default也没有则什么也不做\n"
    "# default = **/* | +add | -delete | +update | -replace\n"
    "# D:\\A | E:\\B\n"
    "# D:\\C | E:\\D\n"
    "\n"
    "#第四类选项：提供时间类的宏来支撑拼接动态的宿目录，使得能每次执行都自动建一个不冲突的快照\n"
    "# %Y  4 位年，如2026\n"
    "# %m  2 位月（补 0），如05\n"
    "# %d  2 位日（补 0），如23\n"
    "# %H  24 小时制小时，如16\n"
    "# %M  分钟，如34\n"
    "# %S  秒，如45\n"
    "# %q  季度，1到4\n"
    "# 举例：/a/b/c/%Y-%m-%d/%H_%M_%S 会被替换为 /a/b/c/2026-10-29/18_36_23\n"
    "\n"
    "#最终示例1：等同于用操作系统的复制粘贴并选择覆盖同名文件\n"
    "# D:\\源目录 | E\\宿目录 | **/* | +add | +update | +replace\n"
    "#最终示例2：按小时备份出代码文件快照，暂开启演练模式预判效果\n"
    "# D:\\源目录 | E\\宿目录\\%Y-%m-%d\\%H | !**/{target,classes}/** | **/*.{java,rs,h,cpp,c,xml} | +add | -delete | +update | +replace | dry-run\n"
    "\n"
    "ignore_dir = !**/.*/**\n"
    "accept_file = **/*\n"
    "sync_strategy = +add | -delete | +update | +replace | #dry-run\n"
    "default = ignore_dir | accept_file | sync_strategy\n"
    "\n"
    "D:\\源目录 | E:\\宿目录\n"
    "\n";

std::string read_error_text(const FsError& error) {
  if (error.form == FsError::Form::Os) return error.message + " (os error " + std::to_string(error.code) + ")";
  if (error.form == FsError::Form::Simple) return error.message;
  return display(error);
}

std::vector<Job> load_jobs(std::string_view config_path, RunLog& log) {
  // The outcome is appended to this line, so it gets no line end yet.
  log.write_text("# Reading jobs from " + std::string(config_path));
  const Path path = path_from_utf8(config_path);
  Result<std::string> content = read_whole_file(path);
  if (!content) {
    if (!is_missing_file_error(content.error())) {
      log.write_line(", failed: " + read_error_text(content.error()));
      return {};
    }
    Result<void> written = write_whole_file(path, default_template);
    if (!written) {
      log.write_line(", failed to create it: " + read_error_text(written.error()));
      return {};
    }
    // The new file is read on the next run, not this one.
    log.write_line(", is empty, please config it first.");
    return {};
  }
  if (!is_valid_utf8(content.value())) {
    log.write_line(", failed: stream did not contain valid UTF-8");
    return {};
  }
  log.write_line("");
  ParsedJobs parsed = parse_jobs(content.value());
  for (const LineReport& report : parsed.reports) log.write_error(report.message);
  return std::move(parsed.jobs);
}

}  // namespace kelvane
